#include "testing/fake_browser.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/fs.h"
#include "platform/system.h"

namespace vorrin::testkit {

using cdp::Json;

namespace {

constexpr const char* kScriptVariable = "VORRIN_FAKE_SCRIPT";

// The name the tool's executable search tries first on this system.
constexpr const char* kInstalledName = platform::kWindows ? "chrome.exe" : "chromium";

// Returns the first record of that kind, or a null Json when there is none yet; most callers test
// for null to tell "not started" from a real answer.
Json find_record(const std::vector<Json>& records, std::string_view kind) {
  for (const Json& record : records) {
    if (record.value("kind", "") == kind) return record;
  }
  return Json();
}

}  // namespace

FakeBrowser::FakeBrowser(Json script, const std::string& fake_program)
    : record_path_((dir_.path() / "record.jsonl").string()) {
  const auto installed = dir_.path() / kInstalledName;
  // A symlink keeps the fake's own path out of the arguments the tool passes; Windows needs
  // the file itself under the new name.
  if (platform::kWindows) {
    std::filesystem::copy_file(fake_program, installed);
  } else {
    // A relative fake_program would be resolved against the link's own directory, so it should be
    // absolute.
    std::filesystem::create_symlink(fake_program, installed);
  }
  // A script may name its own record file. Reading the value back in the next line keeps this
  // object on the same file as the fake.
  if (!script.contains("record")) script["record"] = record_path_;
  record_path_ = script["record"].get<std::string>();
  const auto script_path = (dir_.path() / "script.json").string();
  std::ofstream(script_path, std::ios::binary) << script.dump(2);

  // PATH is replaced, not extended, so a search through it cannot reach a browser installed on the
  // machine. This comes last, when the script file is already written.
  env_.emplace(ScopedEnv::Values{{"PATH", dir_.str()}, {kScriptVariable, script_path}});
}

std::string FakeBrowser::program() const { return (dir_.path() / kInstalledName).string(); }

std::vector<Json> FakeBrowser::records() const {
  std::vector<Json> records;
  std::istringstream content(read_file(record_path_));
  // getline reaches the end of the stream only when no line feed closes the line. With one full
  // line followed by {"ki, the first is returned and the fragment waits for a later call.
  for (std::string line; std::getline(content, line);) {
    // The fake may be writing the last line right now, or have been killed in the middle of it.
    if (content.eof()) break;
    // With exceptions turned off, a line that is not valid JSON yields a discarded value and is
    // skipped.
    Json record = Json::parse(line, nullptr, false);
    if (!record.is_discarded()) records.push_back(std::move(record));
  }
  return records;
}

// The condition gets the whole record list on each poll, not just the new entries, so it should
// count from zero every time. It is tried at least once, even with a zero limit.
bool FakeBrowser::wait_for(const std::function<bool(const std::vector<Json>&)>& done,
                           std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done(records())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> FakeBrowser::argv() const {
  const Json start = find_record(records(), "start");
  if (start.is_null()) return {};
  return start["argv"].get<std::vector<std::string>>();
}

std::string FakeBrowser::profile_dir() const {
  constexpr std::string_view kSwitch = "--user-data-dir=";
  for (const std::string& arg : argv()) {
    if (arg.starts_with(kSwitch)) return arg.substr(kSwitch.size());
  }
  return {};
}

std::optional<long> FakeBrowser::pid() const {
  const Json start = find_record(records(), "start");
  if (start.is_null()) return std::nullopt;
  return start["pid"].get<long>();
}

// False before the fake has recorded its start as well as after its end, so a test that waits for
// the end must first see it started.
bool FakeBrowser::alive() const {
  const auto id = pid();
  return id && internal::process_alive(*id);
}

std::string FakeBrowser::handshake_target() const {
  return find_record(records(), "handshake").value("target", "");
}

std::vector<std::pair<std::string, std::string>> FakeBrowser::handshake_headers() const {
  const Json handshake = find_record(records(), "handshake");
  if (handshake.is_null()) return {};
  return handshake["headers"].get<std::vector<std::pair<std::string, std::string>>>();
}

std::vector<Json> FakeBrowser::received() const {
  std::vector<Json> messages;
  for (Json& record : records()) {
    if (record.value("kind", "") == "message") messages.push_back(std::move(record));
  }
  return messages;
}

std::vector<std::string> FakeBrowser::methods() const {
  std::vector<std::string> methods;
  for (const Json& message : received()) {
    // A message without a method adds an empty string, which keeps the positions here equal to
    // those in received().
    methods.push_back(message.value("msg", Json::object()).value("method", ""));
  }
  return methods;
}

}  // namespace vorrin::testkit
