// The version block and ReadVersionInfo.
#include "ui/version_info.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "qmx_version.h"
#include "ui/version_texts.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr const char* kTranslationPath = "\\VarFileInfo\\Translation";

// Where the texts come from: the program's own version information, or a
// table of entries (a test's block; the program's block where Windows version
// resources do not exist).
class VersionSource {
 public:
  virtual ~VersionSource() = default;
  // The first language and code page pair of "\VarFileInfo\Translation".
  virtual bool Translation(unsigned& language, unsigned& codePage) = 0;
  // The text at a "\StringFileInfo\llllcccc\Key" path, or null; it lives as
  // long as the source.
  virtual const char* Text(const std::string& path) = 0;
};

class TableSource : public VersionSource {
 public:
  TableSource(const VersionBlockEntry* entries, int count) {
    for (int i = 0; i < count; ++i) {
      if (entries[i].path == nullptr || entries[i].value == nullptr) continue;
      m_paths.emplace_back(entries[i].path);
      m_values.emplace_back(entries[i].value);
    }
  }
  bool Translation(unsigned& language, unsigned& codePage) override {
    const char* translation = Text(kTranslationPath);
    return translation != nullptr && std::strlen(translation) >= 8 &&
           std::sscanf(translation, "%4x%4x", &language, &codePage) == 2;
  }
  const char* Text(const std::string& path) override {
    for (size_t i = 0; i < m_paths.size(); ++i) {
      if (m_paths[i] == path) return m_values[i].c_str();
    }
    return nullptr;
  }

 private:
  std::vector<std::string> m_paths;
  std::vector<std::string> m_values;
};

#ifdef _WIN32
// The executable's VERSIONINFO, read as Explorer's properties read it. Its
// UTF-16 texts are handed out in UTF-8, as the dialog's other texts are.
class ModuleSource : public VersionSource {
 public:
  explicit ModuleSource(std::vector<unsigned char> data) : m_data(std::move(data)) {}
  bool Translation(unsigned& language, unsigned& codePage) override {
    void* pairs = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueW(m_data.data(), L"\\VarFileInfo\\Translation", &pairs, &bytes) || pairs == nullptr ||
        bytes < 2 * sizeof(WORD)) {
      return false;
    }
    language = static_cast<const WORD*>(pairs)[0];
    codePage = static_cast<const WORD*>(pairs)[1];
    return true;
  }
  const char* Text(const std::string& path) override {
    const std::wstring wpath(path.begin(), path.end());  // the paths are ASCII
    void* text = nullptr;
    UINT chars = 0;
    if (!VerQueryValueW(m_data.data(), wpath.c_str(), &text, &chars) || text == nullptr) return nullptr;
    const auto* wide = static_cast<const wchar_t*>(text);
    const int length = static_cast<int>(wcsnlen(wide, chars));
    std::string& utf8 = m_texts.emplace_back();
    if (length > 0) {
      const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
      if (size <= 0) return nullptr;
      utf8.resize(static_cast<size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), size, nullptr, nullptr);
    }
    return utf8.c_str();
  }

 private:
  std::vector<unsigned char> m_data;
  std::deque<std::string> m_texts;  // stable addresses for the record
};

// Reads the running executable's version information into *source.
int ReadModuleVersion(std::unique_ptr<VersionSource>& source) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return kVersionInfoUnreadable;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    // Truncated: a longer path than MAX_PATH (Windows' long paths go to 32767).
    if (path.size() >= 32768) return kVersionInfoUnreadable;
    path.resize(path.size() * 2);
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return kVersionInfoMissing;
  std::vector<unsigned char> data;
  try {
    data.resize(size);
  } catch (const std::bad_alloc&) {
    return kVersionInfoNoMemory;
  }
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return kVersionInfoUnreadable;
  auto* module = new (std::nothrow) ModuleSource(std::move(data));
  if (module == nullptr) return kVersionInfoNoMemory;
  source.reset(module);
  return kVersionInfoOk;
}
#else
#define QMX_VERSION_PREFIX "\\StringFileInfo\\040904b0\\"

constexpr std::array<VersionBlockEntry, 13> kProgramBlock{{
    {"\\VarFileInfo\\Translation", "040904b0"},
    {QMX_VERSION_PREFIX "CompanyName", TRUELINE_VERSION_COMPANY},
    {QMX_VERSION_PREFIX "FileDescription", TRUELINE_VERSION_DESCRIPTION},
    {QMX_VERSION_PREFIX "FileVersion", QMX_PROJECT_VERSION},
    {QMX_VERSION_PREFIX "InternalName", TRUELINE_VERSION_INTERNAL_NAME},
    {QMX_VERSION_PREFIX "LegalCopyright", TRUELINE_VERSION_COPYRIGHT},
    {QMX_VERSION_PREFIX "OriginalFilename", "trueline"},
    {QMX_VERSION_PREFIX "ProductName", TRUELINE_VERSION_PRODUCT_NAME},
    {QMX_VERSION_PREFIX "ProductVersion", QMX_PROJECT_VERSION},
    {QMX_VERSION_PREFIX "Comments", TRUELINE_VERSION_COMMENTS},
    {QMX_VERSION_PREFIX "LegalTrademark", TRUELINE_VERSION_TRADEMARK},
    {QMX_VERSION_PREFIX "PrivateBuild", ""},
    {QMX_VERSION_PREFIX "SpecialBuild", ""},
}};
#endif

// A test's block replacing the program's; count -1 stands for an unreadable one.
bool g_testBlockSet = false;
const VersionBlockEntry* g_testBlock = nullptr;
int g_testBlockCount = 0;

// The source that the references of the last record point into.
std::unique_ptr<VersionSource> g_kept;

int OpenSource(std::unique_ptr<VersionSource>& source) {
  const VersionBlockEntry* entries = g_testBlock;
  int count = g_testBlockCount;
  if (!g_testBlockSet) {
#ifdef _WIN32
    return ReadModuleVersion(source);
#else
    entries = kProgramBlock.data();
    count = static_cast<int>(kProgramBlock.size());
#endif
  }
  if (entries == nullptr || count == 0) return kVersionInfoMissing;
  if (count < 0) return kVersionInfoUnreadable;
  auto* table = new (std::nothrow) TableSource(entries, count);
  if (table == nullptr) return kVersionInfoNoMemory;
  source.reset(table);
  return kVersionInfoOk;
}

}  // namespace

void SetVersionBlockForTesting(const VersionBlockEntry* entries, int count) {
  g_testBlockSet = !(entries == nullptr && count == 0);
  g_testBlock = entries;
  g_testBlockCount = count;
}

int ReadVersionInfo(VersionInfoRecord* record) {
  g_kept.reset();
  if (record == nullptr) return kVersionInfoOk;

  std::unique_ptr<VersionSource> source;
  if (const int result = OpenSource(source); result != kVersionInfoOk) return result;

  // The first language and code page pair names the string table.
  unsigned language = 0;
  unsigned codePage = 0;
  if (!source->Translation(language, codePage)) return kVersionInfoUnreadable;
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", language & 0xFFFFu, codePage & 0xFFFFu);

  auto find = [&](const char* key) { return source->Text(std::string(prefix) + key); };
  record->ProductName = find("ProductName");
  record->ProductVersion = find("ProductVersion");
  record->Comments = find("Comments");
  record->CompanyName = find("CompanyName");
  record->LegalCopyright = find("LegalCopyright");
  record->LegalTrademark = find("LegalTrademark");
  record->OriginalFilename = find("OriginalFilename");
  record->FileDescription = find("FileDescription");
  record->FileVersion = find("FileVersion");
  record->InternalName = find("InternalName");
  record->PrivateBuild = find("PrivateBuild");
  record->SpecialBuild = find("SpecialBuild");
  g_kept = std::move(source);
  return kVersionInfoOk;
}
