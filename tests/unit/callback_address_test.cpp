// Which addresses are at a callback: by scheme, host, port, path and query, as the browser
// normalises them, never by the bytes alone; and the Fetch pattern that holds its requests.

#include "browser/address/callback_address.h"

#include <gtest/gtest.h>

namespace vorrin::browser {
namespace {

struct MatchCase {
  const char* callback;
  const char* address;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.callback << " ~ " << c.address << " -> " << c.matches;
}

class CallbackMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(CallbackMatch, ByTheAddressesParts) {
  const auto callback = CallbackAddress::parse(GetParam().callback);
  ASSERT_TRUE(callback) << callback.error().text();
  EXPECT_EQ(callback->matches(GetParam().address), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallbackMatch,
    ::testing::Values(
        // The port is the port, not its first digits; the host is the one after any user info.
        MatchCase{"http://127.0.0.1:4321", "http://127.0.0.1:4321/?code=1", true},
        MatchCase{"http://127.0.0.1:4321", "http://127.0.0.1:43210/x", false},
        MatchCase{"http://127.0.0.1:4321", "http://127.0.0.1:432/", false},
        MatchCase{"http://127.0.0.1:4321", "http://127.0.0.1:8765@127.0.0.1:8000/cb", false},
        MatchCase{"http://127.0.0.1:4321", "http://x@127.0.0.1:4321/cb", false},
        MatchCase{"http://127.0.0.1:4321", "http://127.0.0.1/", false},
        MatchCase{"http://127.0.0.1:4321", "https://127.0.0.1:4321/", false},
        MatchCase{"http://127.0.0.1:4321", "http://127.0.0.10:4321/", false},
        // The path continues only at a slash.
        MatchCase{"http://localhost/cb", "http://localhost/cb", true},
        MatchCase{"http://localhost/cb", "http://localhost/cb/x", true},
        MatchCase{"http://localhost/cb", "http://localhost/cb?code=1", true},
        MatchCase{"http://localhost/cb", "http://localhost/cb#access_token=t", true},
        MatchCase{"http://localhost/cb", "http://localhost/cbX", false},
        MatchCase{"http://localhost/cb", "http://localhost/c", false},
        MatchCase{"http://localhost/cb", "http://localhost/", false},
        MatchCase{"http://localhost/cb/", "http://localhost/cb/x", true},
        MatchCase{"http://localhost/cb/", "http://localhost/cb", false},
        MatchCase{"http://localhost", "http://localhost/anything?at=all", true},
        MatchCase{"http://localhost/", "http://localhost", true},
        // The callback's own query starts the address's.
        MatchCase{"http://localhost/cb?tenant=t", "http://localhost/cb?tenant=t&code=1", true},
        MatchCase{"http://localhost/cb?tenant=t", "http://localhost/cb?tenant=t", true},
        MatchCase{"http://localhost/cb?tenant=t", "http://localhost/cb?code=1&tenant=t", false},
        MatchCase{"http://localhost/cb?tenant=t", "http://localhost/cb", false},
        MatchCase{"http://localhost/cb?tenant=t", "http://localhost/cb#tenant=t", false},
        MatchCase{"http://localhost/cb?", "http://localhost/cb", true},
        // Normalised as the browser does: scheme and host in any case, the default port implied.
        MatchCase{"HTTP://LocalHost/cb", "http://localhost/cb?code=1", true},
        MatchCase{"http://localhost/cb", "HTTP://LOCALHOST/cb", true},
        MatchCase{"http://localhost/CB", "http://localhost/cb", false},
        MatchCase{"http://localhost:80/cb", "http://localhost/cb", true},
        MatchCase{"http://localhost/cb", "http://localhost:80/cb", true},
        MatchCase{"http://localhost:080/cb", "http://localhost/cb", true},
        MatchCase{"http://localhost:/cb", "http://localhost/cb", true},
        MatchCase{"https://localhost:443/cb", "https://localhost/cb", true},
        MatchCase{"https://localhost:80/cb", "https://localhost/cb", false},
        MatchCase{"http://[::1]:8765/cb", "http://[::1]:8765/cb?code=1", true},
        MatchCase{"http://[::1]:8765/cb", "http://[::1]:87650/cb", false},
        // An application's own scheme: the scheme, then the rest as a prefix.
        MatchCase{"com.example.app:/cb", "com.example.app:/cb?code=1", true},
        MatchCase{"com.example.app:/cb", "COM.Example.App:/cb?code=1", true},
        MatchCase{"com.example.app:/cb", "com.example.app:/cbX", true},
        MatchCase{"com.example.app:/cb", "com.example.app:/other", false},
        MatchCase{"com.example.app:/cb", "com.example.ap:/cb", false},
        MatchCase{"myapp://cb", "myapp://cb/done#token=t", true},
        MatchCase{"myapp://cb", "myapp://other", false},
        // What no callback matches.
        MatchCase{"http://localhost/cb", "about:blank", false},
        MatchCase{"http://localhost/cb", "chrome-error://chromewebdata/", false},
        MatchCase{"http://localhost/cb", "", false},
        MatchCase{"http://localhost/cb", "http://localhost:x/cb", false}));

TEST(CallbackAddress, HoldsItsRequestsByAPatternOfItsOriginAndPath) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://127.0.0.1:4321", "http://127.0.0.1:4321/*"},
      {"HTTPS://Example.COM:443/cb?tenant=t", "https://example.com/cb*"},
      {"http://localhost:8080/a*b?c", "http://localhost:8080/a\\*b*"},
      {"http://[::1]:9/x", "http://[::1]:9/x*"},
      {"com.example.app:/cb", std::nullopt},
      {"ws://localhost/cb", std::nullopt},
  };
  for (const auto& [text, pattern] : cases) {
    const auto callback = CallbackAddress::parse(text);
    ASSERT_TRUE(callback) << text << ": " << callback.error().text();
    EXPECT_EQ(callback->request_pattern(), pattern) << text;
  }
}

}  // namespace
}  // namespace vorrin::browser
