// Windows: the version resource of trueline.exe holds what its About box shows.
// (Apart from the dialog's headers, whose control ids <windows.h> defines too.)
#include <windows.h>

#include <gtest/gtest.h>

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ui/version_info.h"

namespace {

// A text of the US English table of a file's version resource, read as
// Explorer's properties read it.
std::string ResourceText(const std::wstring& file, const wchar_t* key) {
  DWORD ignored = 0;
  std::vector<unsigned char> data(GetFileVersionInfoSizeW(file.c_str(), &ignored));
  if (data.empty() || !GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(data.size()), data.data())) {
    return "(no version resource)";
  }
  void* text = nullptr;
  UINT chars = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
  if (!VerQueryValueW(data.data(), path.c_str(), &text, &chars)) return "(null)";
  return QString::fromWCharArray(static_cast<const wchar_t*>(text)).toStdString();
}

TEST(VersionInfo, TruelineExeCarriesTheTextsOfTheAboutBox) {
  const char* build = std::getenv("QMX_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::wstring exe = (std::filesystem::path(build) / "bin" / "trueline.exe").wstring();
  EXPECT_EQ(ResourceText(exe, L"FileVersion"), "1.0.0.4");
  EXPECT_EQ(ResourceText(exe, L"OriginalFilename"), "trueline.exe");
  // The rest as this test program's own block, which the About box showed.
  VersionInfoRecord r{};
  ASSERT_EQ(ReadVersionInfo(&r), kVersionInfoOk);
  const std::pair<const wchar_t*, const char*> same[] = {
      {L"ProductName", r.ProductName},       {L"ProductVersion", r.ProductVersion}, {L"FileDescription", r.FileDescription},
      {L"CompanyName", r.CompanyName},       {L"LegalCopyright", r.LegalCopyright}, {L"Comments", r.Comments},
      {L"LegalTrademark", r.LegalTrademark}, {L"InternalName", r.InternalName}};
  for (const auto& [key, read] : same) {
    EXPECT_EQ(ResourceText(exe, key), read != nullptr ? read : "(null)") << QString::fromWCharArray(key).toStdString();
  }
  EXPECT_STREQ(r.ProductName, "Trueline Alignment Application");
}

}  // namespace
