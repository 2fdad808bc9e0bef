// The version block and ReadVersionInfo.
#include "ui/version_info.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "qmx_version.h"

namespace {

#define QMX_VERSION_PREFIX "\\StringFileInfo\\040904b0\\"

constexpr std::array<VersionBlockEntry, 13> kProgramBlock{{
    {"\\VarFileInfo\\Translation", "040904b0"},
    {QMX_VERSION_PREFIX "CompanyName", "Quillon Imaging Systems"},
    {QMX_VERSION_PREFIX "FileDescription",
     "Generates an imager alignment sheet (as a bitmap) based on the imager serial number && aimer coordinates."},
    {QMX_VERSION_PREFIX "FileVersion", QMX_PROJECT_VERSION},
    {QMX_VERSION_PREFIX "InternalName", "Trueline"},
    {QMX_VERSION_PREFIX "LegalCopyright", "Copyright (C) 2026 Quillon Imaging Systems. MIT licence."},
    {QMX_VERSION_PREFIX "OriginalFilename", "trueline"},
    {QMX_VERSION_PREFIX "ProductName", "Trueline Alignment Application"},
    {QMX_VERSION_PREFIX "ProductVersion", QMX_PROJECT_VERSION},
    {QMX_VERSION_PREFIX "Comments", "Alignment pages for the RV10 and RV50 readers"},
    {QMX_VERSION_PREFIX "LegalTrademark", "Trueline is a trademark of Quillon Imaging Systems."},
    {QMX_VERSION_PREFIX "PrivateBuild", ""},
    {QMX_VERSION_PREFIX "SpecialBuild", ""},
}};

const VersionBlockEntry* g_block = kProgramBlock.data();
int g_blockCount = static_cast<int>(kProgramBlock.size());

// The copy that the references of the last record point into.
struct KeptBlock {
  std::vector<std::string> paths;
  std::vector<std::string> values;
  const char* Find(const std::string& path) const {
    for (size_t i = 0; i < paths.size(); ++i) {
      if (paths[i] == path) return values[i].c_str();
    }
    return nullptr;
  }
};
std::unique_ptr<KeptBlock> g_kept;

}  // namespace

void SetVersionBlockForTesting(const VersionBlockEntry* entries, int count) {
  if (entries == nullptr && count == 0) {
    g_block = kProgramBlock.data();
    g_blockCount = static_cast<int>(kProgramBlock.size());
  } else {
    g_block = entries;
    g_blockCount = count;
  }
}

int ReadVersionInfo(VersionInfoRecord* record) {
  g_kept.reset();
  if (record == nullptr) return kVersionInfoOk;

  if (g_block == nullptr || g_blockCount == 0) return kVersionInfoMissing;
  if (g_blockCount < 0) return kVersionInfoUnreadable;
  std::unique_ptr<KeptBlock> kept(new (std::nothrow) KeptBlock);
  if (!kept) return kVersionInfoNoMemory;
  for (int i = 0; i < g_blockCount; ++i) {
    if (g_block[i].path == nullptr || g_block[i].value == nullptr) continue;
    kept->paths.emplace_back(g_block[i].path);
    kept->values.emplace_back(g_block[i].value);
  }

  // The first language and code page pair names the string table.
  const char* translation = kept->Find("\\VarFileInfo\\Translation");
  if (translation == nullptr || std::strlen(translation) < 8) return kVersionInfoUnreadable;
  unsigned language = 0;
  unsigned codePage = 0;
  if (std::sscanf(translation, "%4x%4x", &language, &codePage) != 2) return kVersionInfoUnreadable;
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", language & 0xFFFFu, codePage & 0xFFFFu);

  auto find = [&](const char* key) { return kept->Find(std::string(prefix) + key); };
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
  g_kept = std::move(kept);
  return kVersionInfoOk;
}
