/*
 * Cuts an address at its delimiters into scheme, authority, path, query and fragment, checking
 * only the scheme's characters and decoding nothing. The other functions build on that cut: one
 * rebuilds the address without user info, query and fragment, the other finds where a form body
 * joins the query. Text without a valid scheme gives nullopt, which the outline turns into an
 * empty string.
 */
#include "browser/address/address_pieces.h"

#include <algorithm>
#include <cctype>

namespace vorrin::browser {

std::optional<AddressPieces> cut_address(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  AddressPieces pieces;
  pieces.scheme = text.substr(0, colon);
  const bool scheme_ok = std::isalpha(static_cast<unsigned char>(pieces.scheme.front())) &&
                         std::ranges::all_of(pieces.scheme, [](unsigned char c) {
                           return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                         });
  if (!scheme_ok) return std::nullopt;
  pieces.rest = text.substr(colon + 1);

  std::string_view rest = pieces.rest;
  // The fragment comes off before the query because it may hold a '?': "a:b#c?d" has fragment
  // "c?d" and no query.
  if (const auto at = rest.find('#'); at != std::string_view::npos) {
    pieces.fragment = rest.substr(at + 1);
    rest = rest.substr(0, at);
  }
  if (const auto at = rest.find('?'); at != std::string_view::npos) {
    pieces.query = rest.substr(at + 1);
    rest = rest.substr(0, at);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // Without a further '/', find returns npos and the authority takes everything left, so the
    // path is empty.
    pieces.authority = rest.substr(0, rest.find('/'));
    rest.remove_prefix(pieces.authority->size());
  }
  pieces.path = rest;
  return pieces;
}

std::string_view without_user_info(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return authority;
}

std::string address_outline(std::string_view address) {
  const auto pieces = cut_address(address);
  if (!pieces) return {};
  std::string outline(pieces->scheme);
  outline += ':';
  // A user name and password before the host are no part of where the page was.
  if (pieces->authority) outline.append("//").append(without_user_info(*pieces->authority));
  return outline.append(pieces->path);
}

std::string with_form_body(std::string address, std::string_view body) {
  if (body.empty()) return address;
  const auto pieces = cut_address(address);
  const bool has_query = pieces && pieces->query;
  const std::size_t fragment_size = pieces && pieces->fragment ? pieces->fragment->size() + 1 : 0;
  const std::string fragment = address.substr(address.size() - fragment_size);
  address.resize(address.size() - fragment_size);
  address += has_query ? '&' : '?';
  address += body;
  return address + fragment;
}

}  // namespace vorrin::browser
