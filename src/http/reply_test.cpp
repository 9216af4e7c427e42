/*
 * Checks every canned reply against a table of expected status lines and body sizes, and checks a
 * few replies byte for byte. It also checks that fields are serialised as stored and that the
 * gathered form leaves the body in place. Expected texts are spelt out or rebuilt from the table,
 * so a change to the reply table or to the field order shows as a mismatch.
 */
#include "http/reply.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace server {
namespace {

struct TableEntry {
  int32_t status;
  const char* line;
  // This is the page length: 63 bytes of fixed markup plus the title and the heading. For 201 that
  // is 63 + 7 + 11 = 81.
  size_t body_bytes;
};

const TableEntry kTable[] = {
    {200, "HTTP/1.0 200 OK\r\n", 0},
    {201, "HTTP/1.0 201 Created\r\n", 81},
    {202, "HTTP/1.0 202 Accepted\r\n", 83},
    {204, "HTTP/1.0 204 No Content\r\n", 84},
    {300, "HTTP/1.0 300 Multiple Choices\r\n", 99},
    {301, "HTTP/1.0 301 Moved Permanently\r\n", 101},
    {302, "HTTP/1.0 302 Moved Temporarily\r\n", 101},
    {304, "HTTP/1.0 304 Not Modified\r\n", 91},
    {400, "HTTP/1.0 400 Bad Request\r\n", 89},
    {401, "HTTP/1.0 401 Unauthorized\r\n", 91},
    {403, "HTTP/1.0 403 Forbidden\r\n", 85},
    {404, "HTTP/1.0 404 Not Found\r\n", 85},
    {500, "HTTP/1.0 500 Internal Server Error\r\n", 109},
    {501, "HTTP/1.0 501 Not Implemented\r\n", 97},
    {502, "HTTP/1.0 502 Bad Gateway\r\n", 89},
    {503, "HTTP/1.0 503 Service Unavailable\r\n", 105},
    // Numbers outside the table fall back to 500.
    {405, "HTTP/1.0 500 Internal Server Error\r\n", 109},
    {0, "HTTP/1.0 500 Internal Server Error\r\n", 109},
    {-200, "HTTP/1.0 500 Internal Server Error\r\n", 109},
};

// The reply keeps the status it was asked for even when its line falls back to 500, as the 405, 0
// and -200 rows show. The head always lists Content-Length before Content-Type.
TEST(Replies, CannedReplyForEveryStatus) {
  for (const auto& e : kTable) {
    outgoing_reply r = canned_reply(e.status);
    EXPECT_EQ(r.status, e.status);
    EXPECT_EQ(r.body.size(), e.body_bytes) << e.status;
    const std::string expected = std::string(e.line) + "Content-Length: " + std::to_string(e.body_bytes) +
                                 "\r\nContent-Type: text/html\r\n\r\n" + r.body;
    EXPECT_EQ(serialize(r), expected) << e.status;
  }
}

TEST(Replies, CannedRepliesByteForByte) {
  const std::string bad_request =
      "HTTP/1.0 400 Bad Request\r\nContent-Length: 89\r\nContent-Type: text/html\r\n\r\n"
      "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>";
  EXPECT_EQ(serialize(canned_reply(400)), bad_request);
  // This pins the total apart from serialize: 73 bytes of head plus the 89-byte page.
  EXPECT_EQ(bad_request.size(), 162u);

  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n";
  EXPECT_EQ(serialize(canned_reply(200)), ok);
  // 17 bytes of status line, 19 for Content-Length: 0 with its line end, 25 for the type line and
  // 2 for the empty line.
  EXPECT_EQ(ok.size(), 63u);

  const std::string not_allowed =
      "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 109\r\nContent-Type: text/html\r\n\r\n"
      "<html><head><title>Internal Server Error</title></head><body><h1>500 Internal Server Error</h1></body></html>";
  EXPECT_EQ(serialize(canned_reply(405)), not_allowed);
  EXPECT_EQ(not_allowed.size(), 193u);

  EXPECT_EQ(canned_reply(204).body,
            "<html><head><title>No Content</title></head><body><h1>204 Content</h1></body></html>");
}

TEST(Replies, SerializeWritesFieldsAsStored) {
  outgoing_reply r;
  r.status = 404;
  r.body = "x";
  // A reply without fields gets only the status line and the empty line. In the next case,
  // repeated names and empty values come out as stored, with ": " kept and no sorting.
  EXPECT_EQ(serialize(r), "HTTP/1.0 404 Not Found\r\n\r\nx");

  r.fields = {{"A", ""}, {"B", "two words"}, {"A", "again"}};
  EXPECT_EQ(serialize(r), "HTTP/1.0 404 Not Found\r\nA: \r\nB: two words\r\nA: again\r\n\r\nx");
}

// The head goes in one range and the body in another, not copied.
TEST(Replies, TheBodyIsNotCopied) {
  outgoing_reply r = canned_reply(404);
  std::string head;
  byte_ranges ranges;
  serialize(r, head, ranges);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(std::string(static_cast<const char*>(ranges[0].data()), ranges[0].size()),
            "HTTP/1.0 404 Not Found\r\nContent-Length: " + std::to_string(r.body.size()) +
                "\r\nContent-Type: text/html\r\n\r\n");
  // Equal data pointers show that the range refers to r.body itself rather than to a copy.
  EXPECT_EQ(ranges[1].data(), r.body.data());
  EXPECT_EQ(ranges[1].size(), r.body.size());
}

}  // namespace
}  // namespace server
}  // namespace http
