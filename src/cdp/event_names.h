#pragma once
// The protocol's event names as the browser's own protocol definitions list them; an event of
// another name is one this client does not know.

#include <string_view>

namespace vorrin::cdp {

bool is_known_event(std::string_view method);

// The protocol revision the table was generated from.
extern const std::string_view kProtocolRevision;

}  // namespace vorrin::cdp
