/*
 * Tests percent decoding and request dispatch through tables run against fake handlers. The fakes
 * record each call in the global calls object and return the status a case puts there. Each case
 * therefore checks both the serialised reply and which handler saw what. Every test resets calls
 * first, because all of them share it. Expected replies are built from canned_reply and serialize,
 * so these tests check dispatch and finish rather than the page texts.
 */
#include "http/request_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/test_switch.h"

namespace http {
namespace server {
namespace {

struct DecodeCase {
  std::string text;
  bool ok;
  // On failing rows the output is not compared, whatever it holds.
  std::string decoded;  // checked when ok
};

// The two bytes after "%" are read as formatted hex input: blanks and a sign in front
// pass, reading stops at the first byte that is not a hex digit.
const DecodeCase kDecodeCases[] = {
    {"", true, ""},
    {"/plain/path", true, "/plain/path"},
    {"/a+b", true, "/a b"},
    {"%41%4a%4A", true, "AJJ"},
    {"%00x", true, std::string("\0x", 2)},
    {"%ff", true, "\xFF"},
    {"%1gz", true, "\x01z"},
    {"% 1", true, "\x01"},
    {"%-1", true, "\xFF"},
    {"%+f", true, "\x0F"},
    {"%zz", false, ""},
    {"%g1", false, ""},
    {"/a%", false, ""},
    {"/a%4", false, ""},
    {"%%41", false, ""},
    {"%-", false, ""},
    {"%  ", false, ""},
};

// Each row runs twice, with and without an output, because dispatch only asks whether a target
// decodes. decoded starts as "stale", so a missing clear would show. Two worked rows: "%-1" reads
// as -1 and keeps its low byte 0xFF; "%1gz" reads 1 from "1g", the "g" is passed over with the
// escape, and the result is "\x01z".
TEST(PercentDecode, Table) {
  for (const auto& c : kDecodeCases) {
    std::string decoded = "stale";
    EXPECT_EQ(percent_decode(c.text, &decoded), c.ok) << c.text;
    EXPECT_EQ(percent_decode(c.text, nullptr), c.ok) << c.text << " (only checked)";
    if (c.ok) {
      EXPECT_EQ(decoded, c.decoded) << c.text;
    }
  }
}

// Handlers that record their calls and answer with a status the test picks.
struct Calls {
  // The status both fakes return; a test sets it before dispatching.
  int32_t status = 200;
  std::vector<std::string> seen;  // "GET target" / "POST target content"
};
Calls calls;

int32_t FakeGet(const std::string& target, std::string& content_type, std::string& body, reply_deferral&) {
  // Marks a call whose outputs did not arrive empty, so a case's seen list would show it.
  calls.seen.push_back("GET " + target + (content_type.empty() && body.empty() ? "" : " (outputs not empty)"));
  content_type = "text/x-test";
  body = "B";
  return calls.status;
}

int32_t FakePost(const std::string& target, const std::string& content, std::string& content_type,
                 std::string& body) {
  // The brackets show the content handed over. Every POST case expects them empty, since no body
  // is read.
  calls.seen.push_back("POST " + target + " [" + content + "]");
  content_type = "text/x-test";
  body = "P";
  return calls.status;
}

// Both plain functions are held in the dispatcher's std::function members.
const request_dispatcher kDispatcher{FakeGet, FakePost};

// Handlers here never defer, and so never call this.
struct NoDeferral : reply_deferral {
  // Marks the test as failed and returns an empty weak_ptr.
  std::weak_ptr<deferred_reply> defer(std::chrono::milliseconds, deadline_fn, confirmed_fn) override {
    ADD_FAILURE() << "deferred";
    return {};
  }
} noDeferral;

// Expected texts, built once from the same canned replies the dispatcher uses.
const std::string k400 = serialize(canned_reply(400));
const std::string k403 = serialize(canned_reply(403));
const std::string k404 = serialize(canned_reply(404));
const std::string k500 = serialize(canned_reply(500));
const std::string kBare200 = serialize(canned_reply(200));

// The 200 form that finish builds: Content-Length, Content-Type and Access-Control-Allow-Origin,
// in that order.
std::string Ok(const std::string& body, const std::string& origin) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: text/x-test\r\nAccess-Control-Allow-Origin: " + origin + "\r\n\r\n" + body;
}

using Fields = decltype(incoming_request::fields);
// A Host and an Origin that every case using them expects to pass both checks.
const Fields kLocal = {{"Host", "127.0.0.1:4219"}, {"Origin", "http://localhost:8080"}};

incoming_request Request(const std::string& verb, const std::string& target, Fields fields = {}) {
  incoming_request request;
  request.verb = verb;
  request.target = target;
  request.fields = std::move(fields);
  return request;
}

struct DispatchCase {
  const char* what;
  std::string verb;
  std::string target;
  Fields fields;
  int32_t handler_status;
  // A case's seen list is empty where the request is refused before any handler runs.
  std::string reply;
  std::vector<std::string> seen;
};

// The cases also fix the order of the checks. An undecodable target gives 400 before Host or
// Origin is looked at, and a refused Host or Origin gives 403 before the method is looked at. Only
// after that do methods other than GET and POST go out as the 500 page, since 405 is not in the
// reply table. Origin is matched by its exact name and only the first one counts, while Host is
// matched in any case and two of them are refused.
const DispatchCase kCases[] = {
    {"GET from an allowed origin", "GET", "/handshake", kLocal, 200, Ok("B", "http://localhost:8080"),
     {"GET /handshake"}},
    {"POST gets an empty content", "POST", "/killgame", kLocal, 200, Ok("P", "http://localhost:8080"),
     {"POST /killgame []"}},
    {"target reaches the handler undecoded", "GET", "/q/a+b%41?x=%20", kLocal, 200, Ok("B", "http://localhost:8080"),
     {"GET /q/a+b%41?x=%20"}},
    {"no Origin field", "GET", "/handshake", {{"Host", "localhost"}}, 200, k403, {}},
    {"origin in lower case is not the Origin field", "GET", "/handshake", {{"origin", "http://localhost"}}, 200, k403,
     {}},
    {"refused origin", "POST", "/killgame", {{"Origin", "http://evil.example"}}, 200, k403, {}},
    {"only the first Origin counts (refused first)", "GET", "/h",
     {{"Origin", "http://evil.example"}, {"Origin", "http://localhost"}}, 200, k403, {}},
    {"only the first Origin counts (allowed first)", "GET", "/h",
     {{"Origin", "http://127.0.0.1:9"}, {"Origin", "http://evil.example"}}, 200, Ok("B", "http://127.0.0.1:9"),
     {"GET /h"}},
    {"HEAD goes out as 500", "HEAD", "/handshake", kLocal, 200, k500, {}},
    {"PUT goes out as 500", "PUT", "/handshake", kLocal, 200, k500, {}},
    {"OPTIONS goes out as 500", "OPTIONS", "/handshake", kLocal, 200, k500, {}},
    {"lower-case get is another method", "get", "/handshake", kLocal, 200, k500, {}},
    {"other method from a refused origin", "OPTIONS", "/x", {{"Origin", "null"}}, 200, k403, {}},
    {"undecodable target before the origin", "GET", "/a%zz", {}, 200, k400, {}},
    {"target ending in %", "GET", "/a%", kLocal, 200, k400, {}},
    {"target ending in % and one byte", "POST", "/a%4", kLocal, 200, k400, {}},
    {"no Host field (HTTP/1.0) is served", "GET", "/h", {{"Origin", "http://localhost"}}, 200,
     Ok("B", "http://localhost"), {"GET /h"}},
    {"Host of another name", "GET", "/handshake", {{"Host", "evil.example"}, {"Origin", "http://localhost"}}, 200,
     k403, {}},
    {"Host of another name, POST", "POST", "/killgame",
     {{"Origin", "http://localhost"}, {"Host", "127.0.0.1.evil.example:4219"}}, 200, k403, {}},
    {"Host field spelt in lower case is still Host", "GET", "/h",
     {{"host", "evil.example"}, {"Origin", "http://localhost"}}, 200, k403, {}},
    {"two Host fields", "GET", "/h", {{"Host", "localhost"}, {"HOST", "localhost"}, {"Origin", "http://localhost"}},
     200, k403, {}},
    {"Host checked before the method", "OPTIONS", "/h", {{"Host", "evil.example"}, {"Origin", "http://localhost"}},
     200, k403, {}},
    {"undecodable target before the Host", "GET", "/a%zz", {{"Host", "evil.example"}}, 200, k400, {}},
    {"handler 404 gives the canned page", "GET", "/favicon.ico", kLocal, 404, k404, {"GET /favicon.ico"}},
    {"handler 400 gives the canned page", "POST", "/x", kLocal, 400, k400, {"POST /x []"}},
    {"handler 500 gives the canned page", "GET", "/x", kLocal, 500, k500, {"GET /x"}},
    {"other handler status keeps the bare 200", "GET", "/x", kLocal, 302, kBare200, {"GET /x"}},
};

TEST(Dispatch, Table) {
  // The whole table runs with the origin-ignoring switch off.
  ScopedSwitch off("TOVELWEBHELPER_IGNORE_ORIGIN_HEADER", nullptr);
  for (const auto& c : kCases) {
    calls = Calls{};
    calls.status = c.handler_status;
    const incoming_request request = Request(c.verb, c.target, c.fields);
    // This reply starts with another status, another page and an extra field, so anything dispatch
    // failed to replace would show in the serialised text.
    outgoing_reply reply = canned_reply(201);  // replaced completely
    reply.fields.push_back({"Stale", "x"});
    std::string allowed_origin;
    // No fake defers, so every case must answer at once and return true.
    EXPECT_TRUE(kDispatcher.dispatch(request, reply, noDeferral, allowed_origin)) << c.what;
    EXPECT_EQ(serialize(reply), c.reply) << c.what;
    EXPECT_EQ(calls.seen, c.seen) << c.what;
  }
}

// With the switch on, a request without Origin is served and names an empty origin.
TEST(Dispatch, IgnoreSwitchWithoutOrigin) {
  ScopedSwitch on("TOVELWEBHELPER_IGNORE_ORIGIN_HEADER", "1");
  calls = Calls{};
  const incoming_request request = Request("GET", "/handshake");
  outgoing_reply reply;
  // Starting from "stale" shows that dispatch clears allowed_origin before the origin check writes
  // to it.
  std::string allowed_origin = "stale";
  EXPECT_TRUE(kDispatcher.dispatch(request, reply, noDeferral, allowed_origin));
  EXPECT_EQ(serialize(reply), Ok("B", ""));
}

// The switch lets any origin through, never another host: a page whose own name was
// pointed at 127.0.0.1 would otherwise drive the helper.
TEST(Dispatch, IgnoreSwitchStillChecksHost) {
  ScopedSwitch on("TOVELWEBHELPER_IGNORE_ORIGIN_HEADER", "1");
  // One request carries a matching Origin and one carries none. Both are refused on Host alone,
  // and no handler runs.
  for (const Fields& fields : {Fields{{"Host", "rebound.example:4219"}, {"Origin", "http://rebound.example:4219"}},
                               Fields{{"Host", "rebound.example"}}}) {
    calls = Calls{};
    const incoming_request request = Request("GET", "/handshake", fields);
    outgoing_reply reply;
    std::string allowed_origin;
    EXPECT_TRUE(kDispatcher.dispatch(request, reply, noDeferral, allowed_origin));
    EXPECT_EQ(serialize(reply), k403);
    EXPECT_TRUE(calls.seen.empty());
  }
}

// A handler that answers later leaves the reply to finish(), with the origin that the
// dispatch allowed; the later answer is built exactly as an answer on return.
TEST(Dispatch, DeferredAnswerIsFinishedLikeAnImmediateOne) {
  ScopedSwitch off("TOVELWEBHELPER_IGNORE_ORIGIN_HEADER", nullptr);
  calls = Calls{};
  // kAnswerLater makes dispatch return false without building a reply, after it has written the
  // allowed origin.
  calls.status = kAnswerLater;
  const incoming_request request = Request("GET", "/q", kLocal);
  outgoing_reply reply;
  std::string allowed_origin;
  EXPECT_FALSE(kDispatcher.dispatch(request, reply, noDeferral, allowed_origin));
  EXPECT_EQ(allowed_origin, "http://localhost:8080");

  struct Later {
    int32_t status;
    std::string reply;
  };
  // The three outcomes of finish for a late answer: 200 carries the saved origin, 404 is canned,
  // and any other status gives the bare 200.
  for (const Later& c : {Later{200, Ok("late", "http://localhost:8080")}, Later{404, k404}, Later{302, kBare200}}) {
    finish(c.status, "text/x-test", "late", allowed_origin, reply);
    EXPECT_EQ(serialize(reply), c.reply) << c.status;
  }
}

}  // namespace
}  // namespace server
}  // namespace http
