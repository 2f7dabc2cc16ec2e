// The person's own extensions in a kept profile (VORRINCODE_EXTENSIONS=on) on the real Chromium:
// an extension of the case's own, packed by the browser and installed in the profile through the
// profile's external-extensions folder by one start of the browser, runs in the tool's window
// with the setting: its content script marks the page and moves it to the callback. Without the
// setting the fixed switches keep it out, and the page, finding no mark, moves there itself with
// another query.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_fixture.h"

namespace vorrin::testkit {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The id a CRX3 file's signed header names (CrxFileHeader field 10000, SignedData field 1: 16
// bytes), written as Chromium writes extension ids: each half-byte as a letter from 'a' to 'p'.
// Empty when the file is no CRX3 file.
std::string crx_id(const std::string& crx) {
  // The protocol buffer's fields: a varint key, and for wire type 2 a varint length.
  auto varint = [](std::string_view& in) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
      const auto byte = static_cast<unsigned char>(in.front());
      in.remove_prefix(1);
      value |= std::uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80u) == 0) return value;
    }
    return std::nullopt;
  };
  auto field = [&](std::string_view in, std::uint64_t number) -> std::optional<std::string_view> {
    while (!in.empty()) {
      const auto key = varint(in);
      if (!key || (*key & 7) != 2) return std::nullopt;
      const auto length = varint(in);
      if (!length || *length > in.size()) return std::nullopt;
      if ((*key >> 3) == number) return in.substr(0, *length);
      in.remove_prefix(*length);
    }
    return std::nullopt;
  };
  if (crx.size() < 12 || !crx.starts_with("Cr24") || crx[4] != 3) return {};
  std::uint32_t header_size = 0;
  for (int i = 0; i < 4; ++i)
    header_size |= std::uint32_t{static_cast<unsigned char>(crx[8 + i])} << (8 * i);
  if (crx.size() < 12 + header_size) return {};
  const auto signed_data = field(std::string_view(crx).substr(12, header_size), 10000);
  if (!signed_data) return {};
  const auto id = field(*signed_data, 1);
  if (!id || id->size() != 16) return {};
  std::string letters;
  for (const char c : *id) {
    const auto byte = static_cast<unsigned char>(c);
    letters += static_cast<char>('a' + (byte >> 4));
    letters += static_cast<char>('a' + (byte & 0xf));
  }
  return letters;
}

class PersonsExtensions : public EndToEnd {
 protected:
  std::string profile() const { return (tool_home_.path() / "kept").string(); }

  // Packs the extension with the browser and installs it in the kept profile by one start of the
  // browser on it: the profile's "External Extensions" folder names the packed file, and the
  // browser copies it into the profile's extensions and registers it there. Its page reloads
  // until the extension runs in it, which then moves it on: from then on the extension is the
  // profile's, and a clean exit writes that down.
  void install_extension() {
    const auto source = work_.path() / "extension";
    fs::create_directory(source);
    std::ofstream(source / "manifest.json")
        << R"({"manifest_version": 3, "name": "vorrincode test", "version": "1.0",)"
        << R"( "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["move.js"],)"
        << R"( "run_at": "document_end"}]})";
    // At the end of the document, before its load event: the page sees the mark by then.
    std::ofstream(source / "move.js") << "if (location.pathname === '/wait') {\n"
                                      << "  document.documentElement.dataset.extension = 'ran';\n"
                                      << "  location.href = '/callback?by=extension';\n"
                                      << "}\n"
                                      << "if (location.pathname === '/install') {\n"
                                      << "  location.href = '/installed';\n"
                                      << "}\n";
    const auto packed = run_tool(std::string(kSystemChromium),
                                 {"--no-sandbox", "--pack-extension=" + source.string(),
                                  "--user-data-dir=" + (work_.path() / "packer").string()},
                                 tool_options());
    const auto crx = work_.path() / "extension.crx";
    ASSERT_TRUE(fs::exists(crx)) << describe(packed);
    const auto id = crx_id(read_file(crx));
    ASSERT_EQ(id.size(), 32u);

    fs::create_directory(profile());
    fs::permissions(profile(), fs::perms::owner_all);
    fs::create_directory(fs::path(profile()) / "External Extensions");
    std::ofstream(fs::path(profile()) / "External Extensions" / (id + ".json"))
        << R"({"external_crx": ")" << crx.string() << R"(", "external_version": "1.0"})";

    server_.route("/install", html_page("setTimeout(() => location.reload(), 250);"));
    server_.route("/installed", html_page());
    RunningTool browser(std::string(kSystemChromium),
                        {"--no-sandbox", "--headless=new", "--no-first-run",
                         "--user-data-dir=" + profile(), server_.url("/install")},
                        tool_options());
    auto ran = [this] {
      const auto requests = server_.requests();
      return std::ranges::any_of(requests, [](const auto& r) { return r.target == "/installed"; });
    };
    for (int i = 0; i < 600 && !ran(); ++i) std::this_thread::sleep_for(50ms);
    // A clean exit: the browser writes its preferences, the installed extension among them.
    ::kill(static_cast<pid_t>(browser.pid()), SIGTERM);
    const auto ended = browser.wait();
    ASSERT_TRUE(ran()) << "the extension never ran in the installing browser\n" << describe(ended);
    EXPECT_THAT(read_file(fs::path(profile()) / "Default" / "Preferences"), HasSubstr(id));
  }

  ToolResult run_kept(bool extensions) const {
    auto options = tool_options();
    options.env["VORRINCODE_PROFILE"] = profile();
    options.env["VORRINCODE_CALLBACK"] = server_.url("/callback");
    if (extensions) options.env["VORRINCODE_EXTENSIONS"] = "on";
    return run_tool(std::string(kTool), {server_.url("/wait"), out_dir()}, options);
  }

  TempDir work_;
};

TEST_F(PersonsExtensions, RunInTheWindowWithTheSettingOnly) {
  // Half a second after its load event the page moves on by itself, unless the extension did.
  server_.route("/wait", html_page("addEventListener('load', () => setTimeout(() => {"
                                   "  if (!document.documentElement.dataset.extension)"
                                   "    location.href = '/callback?by=page';"
                                   "}, 500));"));
  server_.route("/callback", html_page());
  ASSERT_NO_FATAL_FAILURE(install_extension());

  const auto with = run_kept(true);
  EXPECT_EQ(read_file(result_path()), server_.url("/callback?by=extension")) << describe(with);
  EXPECT_THAT(chromium_.arguments(), Not(Contains("--disable-extensions")));
  EXPECT_THAT(chromium_.arguments(), Not(Contains("--disable-default-apps")));
  expect_browser_gone(ProfileCheck::kKept);

  // Last: "--disable-default-apps" removes the extension from the profile.
  const auto without = run_kept(false);
  EXPECT_EQ(read_file(result_path()), server_.url("/callback?by=page")) << describe(without);
  EXPECT_THAT(chromium_.arguments(), Contains("--disable-extensions"));
  expect_browser_gone(ProfileCheck::kKept);
}

}  // namespace
}  // namespace vorrin::testkit
