#pragma once
// An address cut at its delimiters, its bytes as they are: the one parser of an address here.
// The callback's match normalises these pieces (callback_address.cpp), the outline of an address
// keeps some of them, and a form post's fields join its query.

#include <optional>
#include <string>
#include <string_view>

namespace vorrin::browser {

// Views into the text that was cut; valid while it lives.
struct AddressPieces {
  std::string_view scheme;  // as written: a letter, then letters, digits, '+', '-' or '.'
  std::string_view rest;    // everything after "scheme:"
  // After "//", up to the path, user info included; none without "//".
  std::optional<std::string_view> authority;
  std::string_view path;                     // up to the query or the fragment
  std::optional<std::string_view> query;     // after '?', before the fragment
  std::optional<std::string_view> fragment;  // after the first '#'
};

// The pieces of `text`; nothing for a text that does not start with a scheme.
std::optional<AddressPieces> cut_address(std::string_view text);

// An authority without its user info (a name, a password and '@'), the host and port left.
std::string_view without_user_info(std::string_view authority);

// An address as its scheme, host, port and path only: no user name or password, no query, no
// fragment, which may hold codes. Empty for a text without a scheme.
std::string address_outline(std::string_view address);

// The callback's address with a form's urlencoded body as its query: "?BODY", or "&BODY" when the
// address has a query already, before any fragment; the address alone for an empty body.
std::string with_form_body(std::string address, std::string_view body);

}  // namespace vorrin::browser
