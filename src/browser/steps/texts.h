#pragma once
// The steps' texts, in one place: the navigation and the location query. The patterns are fmt
// format strings; their arguments are named beside each.

#include <cstdint>
#include <string_view>

namespace vorrin::browser::texts {

// The navigation. {}: the browser's errorText.
inline constexpr std::string_view kPageLoadError = "page load error {}";
// {}: the cause.
inline constexpr std::string_view kNoKeyboard = "could not bring the page to the front: {}";

// The location query.
// {}: the quoted exception text, {}: line, {}: column.
inline constexpr std::string_view kQueryException = "exception {} ({}:{})";
// The same with the exception's description. {}: the text above, {}: the description.
inline constexpr std::string_view kQueryExceptionDescribed = "{}: {}";
inline constexpr std::string_view kQueryNoResult = "the location query's reply holds no result";
inline constexpr std::string_view kQueryUndefined = "encountered an undefined value";
inline constexpr std::string_view kQueryNull = "encountered a null value";
// A value of another type: the reply reader's arguments, of which only {2}, the JSON type found.
inline constexpr std::string_view kQueryNotString = "json: cannot unmarshal {2} into a string";

}  // namespace vorrin::browser::texts
