// Arguments a user may well pass by mistake: the URL goes to the browser byte for byte and its
// answer decides; an output directory that cannot take the result file is reported on standard
// output before any browser starts, or, when only the result file's own name is in the way, once
// the browser is gone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/system.h"
#include "testing/fake_browser.h"
#include "testing/fake_run.h"
#include "testing/temp_dir.h"

namespace vorrin::testkit {
namespace {

using cdp::Json;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kFirst = "http://127.0.0.1:9/first";

struct UrlCase {
  const char* name;
  std::string url;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class UrlPassedThroughTest : public ::testing::TestWithParam<UrlCase> {};

// The page then moves to the URL itself, so the same bytes also come back as the captured
// address. The driver is called in-process: a 1 MiB argument is more than execve takes in one
// argument on Linux (128 KiB), so no command line could carry it.
TEST_P(UrlPassedThroughTest, SentUnchangedAndCapturedUnchanged) {
  const std::string& url = GetParam().url;
  FakeBrowser fake(Json{{"addresses", {kFirst, url}}});
  const Outcome outcome = run_against(fake, 20s, url);
  EXPECT_TRUE(outcome.result == url) << "result of " << outcome.result.size() << " bytes";
  EXPECT_THAT(outcome.out, StartsWith("Successfully wrote the URL to "));

  bool navigated = false;
  for (const auto& record : fake.received()) {
    const Json& msg = record["msg"];
    if (msg.value("method", "") != "Page.navigate") continue;
    navigated = true;
    EXPECT_EQ(msg["params"], Json({{"url", url}})) << "sent unchanged";
  }
  EXPECT_TRUE(navigated);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlPassedThroughTest,
    ::testing::Values(UrlCase{"Empty", ""}, UrlCase{"Spaces", " http://127.0.0.1:9/a b\t "},
                      UrlCase{"NonAscii",
                              "http://127.0.0.1:9/J\u00fcrgen/\u65e5\u672c?q=\U0001F600"},
                      UrlCase{"Quotes", "http://127.0.0.1:9/\"x\"\\y"},
                      UrlCase{"OneMebibyte", "http://127.0.0.1:9/?q=" + std::string(1 << 20, 'a')}),
    [](const auto& info) { return info.param.name; });

// A URL argument in a legacy 8-bit encoding ("J\xfcrgen" in Latin-1) is not UTF-8, which a
// protocol message, JSON text, must be: the byte goes out as U+FFFD and the run goes on.
TEST(BadUrl, InvalidUtf8GoesOutAsReplacementCharacter) {
  FakeBrowser fake(Json{{"addresses", {kFirst, "http://127.0.0.1:9/done"}}});
  const Outcome outcome = run_against(fake, 20s, "http://127.0.0.1:9/J\xfcrgen");
  EXPECT_EQ(outcome.result, "http://127.0.0.1:9/done");
  std::string sent;
  for (const auto& record : fake.received()) {
    if (record["msg"].value("method", "") == "Page.navigate") sent = record["msg"]["params"]["url"];
  }
  EXPECT_EQ(sent, "http://127.0.0.1:9/J\uFFFDrgen");
}

struct OutputDirCase {
  const char* name;
  // Makes the directory argument inside the test's scratch directory; empty skips the case.
  std::string (*make)(const std::filesystem::path& scratch);
  const char* reason;  // the system's text for the failed open, where it is fixed
  // False: the directory itself is refused, and no browser starts.
  bool browser_runs = false;
};

void PrintTo(const OutputDirCase& c, std::ostream* os) { *os << c.name; }

class OutputDirTest : public ::testing::TestWithParam<OutputDirCase> {};

// The console gets the one line without a line end, and standard error the reason; what a
// directory that cannot take a new file leads to shows before the browser starts, so that nobody
// signs in for a result that cannot be written.
TEST_P(OutputDirTest, FailedWriteIsReportedOnStandardOutput) {
  TempDir scratch;
  const std::string dir = GetParam().make(scratch.path());
  if (dir.empty()) GTEST_SKIP() << "no such directory on this system";
  const std::string result_path = (std::filesystem::path(dir) / "vorrincode.txt").string();

  FakeBrowser fake(Json{{"addresses", {kFirst, "http://127.0.0.1:9/done"}}});
  ::testing::internal::CaptureStderr();
  const std::string out = run_writing_to(fake, dir);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, StartsWith("Failed to write error to file: open " + result_path + ": "));
  EXPECT_THAT(out, Not(EndsWith("\n")));
  EXPECT_THAT(out, Not(EndsWith(": ")));
  EXPECT_THAT(out, EndsWith(GetParam().reason));
  EXPECT_THAT(err, HasSubstr(" ERROR: open " + result_path + ": "));
  const auto methods = fake.methods();
  if (GetParam().browser_runs) {
    ASSERT_FALSE(methods.empty());
    EXPECT_EQ(methods.back(), "Runtime.evaluate") << "the watcher ran to its end";
  } else {
    EXPECT_TRUE(methods.empty()) << "a browser started";
    EXPECT_FALSE(std::filesystem::exists(result_path));
  }
  // The probe left nothing behind.
  if (std::filesystem::is_directory(dir) && GetParam().browser_runs) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().filename(), "vorrincode.txt") << "left in the output directory";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dirs, OutputDirTest,
    ::testing::Values(OutputDirCase{"Missing",
                                    [](const std::filesystem::path& scratch) {
                                      return (scratch / "missing" / "deeper").string();
                                    },
                                    ""},
                      OutputDirCase{"IsAFile",
                                    [](const std::filesystem::path& scratch) {
                                      const auto file = scratch / "a-file";
                                      std::ofstream(file) << "x";
                                      return file.string();
                                    },
                                    ""},
                      // Root writes through any mode bits, but not into sysfs, whose directories
                      // refuse new files to everyone (Linux only: under wine the same path reads
                      // as Z:\sys\kernel and fails with the Windows text).
                      OutputDirCase{"NotWritable",
                                    [](const std::filesystem::path&) {
                                      return !platform::kWindows &&
                                                     std::filesystem::is_directory("/sys/kernel")
                                                 ? std::string("/sys/kernel")
                                                 : std::string();
                                    },
                                    "Permission denied"},
                      // The directory takes new files, but a directory has the result file's
                      // name: only the write at the end can tell.
                      OutputDirCase{"ResultNameIsADirectory",
                                    [](const std::filesystem::path& scratch) {
                                      std::filesystem::create_directory(scratch / "vorrincode.txt");
                                      return scratch.string();
                                    },
                                    "", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vorrin::testkit
