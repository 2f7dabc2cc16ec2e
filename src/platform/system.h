#pragma once
// Which system this build is for, as a constant, so that code outside platform/ can choose
// without preprocessor conditionals.

namespace vorrin::platform {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

}  // namespace vorrin::platform
