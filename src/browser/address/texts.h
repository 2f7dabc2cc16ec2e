#pragma once
// The texts of a callback address that is none, in one place.

#include <string_view>

namespace vorrin::browser::texts {

// A callback address that is none: why, after the driver's "is not a callback address: ".
inline constexpr std::string_view kCallbackNoScheme =
    "it does not start with a scheme (such as https: or com.example.app:)";
inline constexpr std::string_view kCallbackNoHost = "it names no host after the scheme's //";
inline constexpr std::string_view kCallbackBadPort = "its port is not a number from 0 to 65535";
inline constexpr std::string_view kCallbackUserInfo =
    "it holds user info (a name and @ before the host)";
inline constexpr std::string_view kCallbackFragment =
    "it has a fragment (#...), which the browser never sends anywhere";
inline constexpr std::string_view kCallbackBlank = "it holds a blank or a control character";

}  // namespace vorrin::browser::texts
