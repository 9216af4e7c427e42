// One request head as the parser fills it: the request line and the header lines,
// bytes as received. A body is never part of it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/container/small_vector.hpp>

namespace http {
namespace server {

struct header_field {
  std::string name;   // case kept
  std::string value;
};

// Field names (and the host a request names) are ASCII: equal when they differ at most
// in the case of the letters A to Z, without the locale.
inline bool same_without_case(std::string_view text, std::string_view wanted) {
  if (text.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    const char b = wanted[i] >= 'A' && wanted[i] <= 'Z' ? static_cast<char>(wanted[i] - 'A' + 'a') : wanted[i];
    if (a != b) return false;
  }
  return true;
}

struct incoming_request {
  std::string verb;
  std::string target;  // as received: not decoded, query included
  int32_t version_major = 0;
  int32_t version_minor = 0;
  // Arrival order; repeated names all kept. A usual head's fields are held in place.
  boost::container::small_vector<header_field, 8> fields;
};

}  // namespace server
}  // namespace http
