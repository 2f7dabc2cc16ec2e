#include <gtest/gtest.h>

#include "browser/address/address_pieces.h"

namespace vorrin::browser {
namespace {

// What the time limit's hint may show of an address: where the page was, never what it carried.
TEST(AddressOutline, KeepsSchemeHostPortAndPathOnly) {
  const struct {
    const char* address;
    const char* outline;
  } cases[] = {
      {"http://127.0.0.1:8765/cb?code=s3cret&state=x", "http://127.0.0.1:8765/cb"},
      {"https://id.example/cb#access_token=s3cret", "https://id.example/cb"},
      {"https://id.example/a/b?x#y", "https://id.example/a/b"},
      {"https://user:pass@id.example:444/p", "https://id.example:444/p"},
      {"https://a@b@id.example/p", "https://id.example/p"},
      {"http://[::1]:8080/cb?q", "http://[::1]:8080/cb"},
      {"https://id.example?code=1", "https://id.example"},
      {"https://id.example#frag", "https://id.example"},
      {"about:blank", "about:blank"},
      {"chrome-error://chromewebdata/", "chrome-error://chromewebdata/"},
      {"data:text/html,<p>?x", "data:text/html,<p>"},
      {"no scheme?code=1", ""},
      {"/path:with/colon", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(address_outline(c.address), c.outline) << c.address;
}

}  // namespace
}  // namespace vorrin::browser
