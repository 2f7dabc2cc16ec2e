// Where the Windows build finds a browser when Chrome is nowhere: Edge at its per-user place, and
// the registry's App Paths entries, read from the real registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/exec_search.h"
#include "platform/unicode_win.h"
#include "testing/driver_switches.h"
#include "testing/fake_browser.h"
#include "testing/fake_run.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace vorrin::platform {
namespace {

namespace fs = std::filesystem;
using internal::to_wide;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

TEST(EdgeWin, WithNoChromeAnywhereEdgeAtItsPerUserPlaceGetsTheThirtyArguments) {
  testkit::FakeBrowser fake(
      cdp::Json{{"addresses", {"http://127.0.0.1:9/start", "http://x/done"}}});
  testkit::TempDir empty;
  testkit::TempDir local;
  const fs::path edge = local.path() / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  fs::create_directories(edge.parent_path());
  fs::copy_file(fs::path(to_wide(fake.program())), edge);
  // Nothing on PATH, no Chrome under the profile; the fixed places of the machine hold neither.
  testkit::ScopedEnv path("PATH", empty.str());
  testkit::ScopedEnv profile("USERPROFILE", empty.str());
  testkit::ScopedEnv local_app_data("LOCALAPPDATA", local.str());

  const auto outcome = testkit::run_against(fake);

  EXPECT_EQ(outcome.result, "http://x/done");
  const auto argv = fake.argv();
  ASSERT_EQ(argv.size(), 31u) << ::testing::PrintToString(argv);
  EXPECT_EQ(fs::path(to_wide(argv[0])), edge);
  EXPECT_THAT(std::vector<std::string>(argv.begin() + 1, argv.begin() + 28),
              UnorderedElementsAreArray(testkit::kDriverSwitches));
  EXPECT_THAT(argv[28], StartsWith("--user-data-dir="));
  EXPECT_EQ(argv[29], "--remote-debugging-port=0");
  EXPECT_EQ(argv[30], "about:blank");
}

// A key of its own under HKCU, removed with everything in it afterwards.
class ScopedKey {
 public:
  explicit ScopedKey(std::wstring path) : path_(std::move(path)) {
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                    nullptr);
  }
  ~ScopedKey() {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  void set_default(DWORD type, const void* data, DWORD size) {
    RegSetValueExW(key_, nullptr, 0, type, static_cast<const BYTE*>(data), size);
  }
  void set_default_text(DWORD type, const std::wstring& text) {
    set_default(type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

 private:
  std::wstring path_;
  HKEY key_ = nullptr;
};

TEST(AppPathWin, ReadsTheDefaultValueOfTheUsersEntry) {
  // A file name of this test's own: the entries of chrome.exe and msedge.exe stay untouched
  // for the suites running beside it.
  const std::string file = "vorrincode-test-" + std::to_string(GetCurrentProcessId()) + ".exe";
  const std::wstring key =
      LR"(Software\Microsoft\Windows\CurrentVersion\App Paths\)" + to_wide(file);
  testkit::ScopedEnv dir("VORRIN_TEST_APP_DIR", R"(D:\Apps é)");

  struct Case {
    const char* name;
    DWORD type;
    std::wstring value;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"Plain", REG_SZ, LR"(C:\Apps\Browser\b.exe)", R"(C:\Apps\Browser\b.exe)"},
      {"Quoted", REG_SZ, LR"("C:\Program Files\B\b.exe")", R"(C:\Program Files\B\b.exe)"},
      {"Expanded", REG_EXPAND_SZ, LR"(%VORRIN_TEST_APP_DIR%\b.exe)", "D:\\Apps \xc3\xa9\\b.exe"},
      // REG_SZ is taken as written: only REG_EXPAND_SZ asks for expansion.
      {"NotExpanded", REG_SZ, LR"(%VORRIN_TEST_APP_DIR%\b.exe)", std::nullopt},
      {"Relative", REG_SZ, L"b.exe", std::nullopt},
      {"Empty", REG_SZ, std::wstring(), std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedKey entry(key);
    entry.set_default_text(c.type, c.value);
    EXPECT_EQ(app_path(RegistryRoot::kCurrentUser, file), c.path) << c.name;
  }
  {
    ScopedKey entry(key);
    const DWORD number = 1;
    entry.set_default(REG_DWORD, &number, sizeof number);
    EXPECT_EQ(app_path(RegistryRoot::kCurrentUser, file), std::nullopt) << "REG_DWORD";
    // A value stored without its terminator.
    const std::wstring text = LR"(C:\b.exe)";
    entry.set_default(REG_SZ, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
    EXPECT_EQ(app_path(RegistryRoot::kCurrentUser, file), R"(C:\b.exe)") << "unterminated";
  }
  EXPECT_EQ(app_path(RegistryRoot::kCurrentUser, file), std::nullopt) << "no entry";
  EXPECT_EQ(app_path(RegistryRoot::kLocalMachine, file), std::nullopt) << "no machine entry";
}

}  // namespace
}  // namespace vorrin::platform
