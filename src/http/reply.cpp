/*
 * Maps status numbers to a status line and a short HTML page through one constant table, and
 * builds replies from them. entry_for scans the table for a number and falls back to the 500
 * entry, so status_line, canned_body and canned_reply always return something. The gathered
 * serialize writes the head into the caller's text and points a second range at the body. The
 * string form calls it and then appends a copy of the body.
 */
#include "http/reply.h"

namespace http {
namespace server {

namespace {

// The line and the page are views into string literals in the constant table, so they stay valid
// for the whole run.
struct status_entry {
  int32_t status;
  std::string_view line;
  std::string_view body;
};

// Each page is 63 bytes of fixed markup plus the title and the heading. For 400 that is 63 + 11 +
// 15 = 89.
#define TOVEL_PAGE(title, heading) \
  "<html><head><title>" title "</title></head><body><h1>" heading "</h1></body></html>"

// Constant data, shared by every reply; the 500 entry is the fallback.
constexpr status_entry kStatusTable[] = {
    {200, "HTTP/1.0 200 OK\r\n", ""},
    {201, "HTTP/1.0 201 Created\r\n", TOVEL_PAGE("Created", "201 Created")},
    {202, "HTTP/1.0 202 Accepted\r\n", TOVEL_PAGE("Accepted", "202 Accepted")},
    {204, "HTTP/1.0 204 No Content\r\n", TOVEL_PAGE("No Content", "204 Content")},
    {300, "HTTP/1.0 300 Multiple Choices\r\n", TOVEL_PAGE("Multiple Choices", "300 Multiple Choices")},
    {301, "HTTP/1.0 301 Moved Permanently\r\n", TOVEL_PAGE("Moved Permanently", "301 Moved Permanently")},
    {302, "HTTP/1.0 302 Moved Temporarily\r\n", TOVEL_PAGE("Moved Temporarily", "302 Moved Temporarily")},
    {304, "HTTP/1.0 304 Not Modified\r\n", TOVEL_PAGE("Not Modified", "304 Not Modified")},
    {400, "HTTP/1.0 400 Bad Request\r\n", TOVEL_PAGE("Bad Request", "400 Bad Request")},
    {401, "HTTP/1.0 401 Unauthorized\r\n", TOVEL_PAGE("Unauthorized", "401 Unauthorized")},
    {403, "HTTP/1.0 403 Forbidden\r\n", TOVEL_PAGE("Forbidden", "403 Forbidden")},
    {404, "HTTP/1.0 404 Not Found\r\n", TOVEL_PAGE("Not Found", "404 Not Found")},
    {500, "HTTP/1.0 500 Internal Server Error\r\n", TOVEL_PAGE("Internal Server Error", "500 Internal Server Error")},
    {501, "HTTP/1.0 501 Not Implemented\r\n", TOVEL_PAGE("Not Implemented", "501 Not Implemented")},
    {502, "HTTP/1.0 502 Bad Gateway\r\n", TOVEL_PAGE("Bad Gateway", "502 Bad Gateway")},
    {503, "HTTP/1.0 503 Service Unavailable\r\n", TOVEL_PAGE("Service Unavailable", "503 Service Unavailable")},
};

#undef TOVEL_PAGE

// A match returns at once; otherwise the 500 entry noted on the way is returned. For example, 405
// passes both 404 and 500 without a match and gets the 500 entry.
const status_entry& entry_for(int32_t status) {
  const status_entry* fallback = nullptr;
  for (const auto& e : kStatusTable) {
    if (e.status == status) return e;
    if (e.status == 500) fallback = &e;
  }
  return *fallback;
}

}  // namespace

std::string_view status_line(int32_t status) { return entry_for(status).line; }

std::string_view canned_body(int32_t status) { return entry_for(status).body; }

outgoing_reply canned_reply(int32_t status) {
  outgoing_reply reply;
  reply.status = status;
  reply.body = canned_body(status);
  reply.fields.push_back({"Content-Length", std::to_string(reply.body.size())});
  reply.fields.push_back({"Content-Type", "text/html"});
  return reply;
}

// The head is a few short pieces: copied together, they go in one range rather than
// one each.
void serialize(const outgoing_reply& reply, std::string& head, byte_ranges& ranges) {
  const std::string_view line = status_line(reply.status);
  // The size is worked out exactly so the head allocates once: the 2 is the closing empty line,
  // and each field adds 4 for ": " and the line end. For canned_reply(400) this gives 26 + 2 + 20
  // + 25 = 73 head bytes, and the 89-byte page follows.
  std::size_t size = line.size() + 2;
  for (const reply_field& f : reply.fields) size += f.name.size() + f.value.size() + 4;
  head.clear();
  head.reserve(size);
  head.append(line);
  for (const reply_field& f : reply.fields) {
    head.append(f.name);
    head.append(": ", 2);
    head.append(f.value);
    head.append("\r\n", 2);
  }
  head.append("\r\n", 2);
  // An empty body, as for 200, still adds a second range, of zero length.
  ranges.assign({boost::asio::buffer(head), boost::asio::buffer(reply.body)});
}

std::string serialize(const outgoing_reply& reply) {
  std::string head;
  byte_ranges ranges;
  serialize(reply, head, ranges);
  return head + reply.body;
}

}  // namespace server
}  // namespace http
