#pragma once
// Go-style %q quoting: the text in double quotes, with \a \b \f \n \r \t \v \\ \" escaped,
// other non-printable characters as \xNN (below U+0080), \uNNNN or \UNNNNNNNN, and each byte of
// invalid UTF-8 as \xNN. Printable non-ASCII characters stay as they are.

#include <string>
#include <string_view>

namespace vorrin::support {

std::string quote(std::string_view text);

}  // namespace vorrin::support
