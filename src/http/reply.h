// The HTTP/1.0 reply record, the canned replies and the serialisation into byte
// ranges for one gathered write: the head, put together in a text the caller keeps,
// and the body, which is not copied. Both must stay alive and unchanged until the
// write completes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/container/small_vector.hpp>

namespace http {
namespace server {

// A reply's names are the program's own constants, so only the value is held.
struct reply_field {
  std::string_view name;
  std::string value;
};

// A reply's byte ranges for one gathered write, held in place.
using byte_ranges = boost::container::small_vector<boost::asio::const_buffer, 2>;

struct outgoing_reply {
  int32_t status = 0;
  boost::container::small_vector<reply_field, 3> fields;  // sent in this order
  std::string body;
};

// "HTTP/1.0 200 OK\r\n" and the like; unknown numbers get the 500 line.
std::string_view status_line(int32_t status);

// The short HTML page for a status; unknown numbers get the 500 page.
std::string_view canned_body(int32_t status);

// status, the canned body, Content-Length and Content-Type: text/html.
outgoing_reply canned_reply(int32_t status);

// Status line, each field as "name: value\r\n", an empty line, the body.
std::string serialize(const outgoing_reply& reply);

// The same as ranges for one gathered write: `head` (replaced) holds everything but
// the body, which the last range points to.
void serialize(const outgoing_reply& reply, std::string& head, byte_ranges& ranges);

}  // namespace server
}  // namespace http
