// One request head as the parser fills it: the request line and the header lines,
// bytes as received. A body is never part of it.
#pragma once
#include <cstdint>
#include <string>

#include <boost/container/small_vector.hpp>

namespace http {
namespace server {

struct header_field {
  std::string name;   // case kept
  std::string value;
};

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
