// What Windows reads from vorrincode.exe itself: the version resource (Explorer's Properties) and
// the application manifest (the loader).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/unicode_win.h"

namespace vorrin::platform {
namespace {

using internal::to_utf8;
using internal::to_wide;
using ::testing::HasSubstr;

// make_preferred turns forward slashes in VORRIN_TOOL into backslashes, and wstring gives the wide
// form that the W functions below take.
const std::wstring kTool = std::filesystem::path(VORRIN_TOOL).make_preferred().wstring();

// An entry that cannot be found comes back as an empty string, so in the test below a missing name
// fails its own comparison and the remaining ones still run.
std::string version_string(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(LR"(\StringFileInfo\040904b0\)") + name;
  if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) return {};
  // For strings VerQueryValueW counts characters with the closing NUL included: "vorrincode" is
  // reported as 11, and the first 10 are kept.
  return to_utf8(std::wstring(static_cast<const wchar_t*>(value), length - 1));
}

TEST(ResourcesWin, VersionResourceCarriesTheProjectVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(kTool.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(kTool.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The query sets fixed to an address inside info, so there is nothing to free, and info has to
  // outlive it.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first. Version 1.2.3 is expected as 0x00010002 here and as
  // 0x00030000 in the next check.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(VORRIN_VERSION_MINOR, VORRIN_VERSION_MAJOR));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, VORRIN_VERSION_PATCH));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(version_string(info, L"ProductName"), "vorrincode");
  EXPECT_EQ(version_string(info, L"FileVersion"), VORRIN_VERSION);
  EXPECT_EQ(version_string(info, L"ProductVersion"), VORRIN_VERSION);
  EXPECT_EQ(version_string(info, L"OriginalFilename"), "vorrincode.exe");
  EXPECT_THAT(version_string(info, L"FileDescription"), HasSubstr("address a web page moves to"));
}

TEST(ResourcesWin, ManifestRunsAsInvokerLongPathAwareOnWindowsTenAndEleven) {
  // Mapped as data, the program can be searched for resources without any of its code running.
  const HMODULE module = LoadLibraryExW(kTool.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << GetLastError();
  // The one the loader reads for a program: resource 1 of type RT_MANIFEST.
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  const HGLOBAL loaded = LoadResource(module, found);
  // The resource memory belongs to the module, so the text is copied before FreeLibrary. The
  // length is passed because resource data need not end in a NUL.
  const std::string manifest(static_cast<const char*>(LockResource(loaded)),
                             SizeofResource(module, found));
  FreeLibrary(module);

  EXPECT_THAT(manifest,
              HasSubstr(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"));
  EXPECT_THAT(manifest,
              HasSubstr(R"(xmlns:ws2="http://schemas.microsoft.com/SMI/2016/WindowsSettings")"));
  EXPECT_THAT(manifest, HasSubstr("<ws2:longPathAware>true</ws2:longPathAware>"));
  EXPECT_THAT(manifest, HasSubstr(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"));
  EXPECT_THAT(manifest, HasSubstr(std::string(R"(version=")") + VORRIN_VERSION + R"(.0")"));
}

}  // namespace
}  // namespace vorrin::platform
