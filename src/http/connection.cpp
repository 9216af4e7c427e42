#include "http/connection.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include <boost/asio/error.hpp>

#include "common/log.h"
#include "http/server.h"

namespace http {
namespace server {

namespace {

// Field names are ASCII: case is folded without the locale.
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(const std::string& name, std::string_view wanted) {
  if (name.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (folded(name[i]) != folded(wanted[i])) return false;
  }
  return true;
}

// A head that announces a body: its bytes follow, and are never read as a request.
bool announces_body(const incoming_request& request) {
  for (const header_field& f : request.fields) {
    if (same_name(f.name, "Content-Length")) return f.value != "0";
    if (same_name(f.name, "Transfer-Encoding")) return true;
  }
  return false;
}

// Drops the first `count` bytes of the ranges.
void consume(byte_ranges& ranges, std::size_t count) {
  auto range = ranges.begin();
  while (range != ranges.end() && count >= range->size()) {
    count -= range->size();
    ++range;
  }
  if (range != ranges.end()) *range += count;
  ranges.erase(ranges.begin(), range);
}

}  // namespace

connection::connection(std::optional<boost::asio::ip::tcp::socket> socket_, native_socket raw_, server& owner_,
                       const request_dispatcher& dispatcher_, const server_limits& limits_)
    : socket(std::move(socket_)),
      raw(raw_),
      loop(owner_.io()),
      owner(owner_),
      dispatcher(dispatcher_),
      limits(limits_),
      scanner(limits_.max_request_head) {
}

connection::~connection() {
  if (at != state::closed) close_socket();
}

// ---- Transitions ----

// Reads and writes are first tried at once, without waiting: a head usually arrives
// with the connection and in one piece, and a reply fits the socket's buffer. Only
// when the socket has nothing to give, or takes no more, does the connection wait.
void connection::start() { read_head(); }

void connection::read_head() {
  io_space& space = owner.read_space();
  for (;;) {
    boost::system::error_code error;
    const std::size_t count = receive_now(raw, space.data(), space.size(), error);
    if (error == boost::asio::error::would_block) break;
    if (!take_head_bytes(error, space.data(), count)) return;
  }
  wait_for_head();
}

// reading_head or awaiting_head -> parked (through defer), writing_*.
void connection::head_ended(scan_result result, bool more_follows) {
  if (result == scan_result::malformed) {
    current_reply = canned_reply(400);
    write_reply(state::writing_then_drain);  // the rest of a bad head may still be on its way
    return;
  }
  bool answered;
  try {
    answered = dispatcher.dispatch(current_request, current_reply, *this, allowed_origin);
  } catch (const std::exception& e) {
    // A handler that fails ends its own request only, unanswered.
    Log("%s: Serving a connection failed: %s\n", "http::server::server::server", e.what());
    retire();
    return;
  }
  if (answered) {
    write_reply(more_follows ? state::writing_then_drain : state::writing_then_look);
    return;
  }
  // Parked by defer(), and perhaps answered already.
  if (at == state::parked && more_follows) at = state::parked_sending;
  if (parked_state()) watch_client();
}

// -> parked, from inside the handler.
std::weak_ptr<deferred_reply> connection::defer(std::chrono::milliseconds after, deadline_fn on_deadline_,
                                                confirmed_fn on_confirmed_) {
  at = state::parked;
  on_deadline = std::move(on_deadline_);
  on_confirmed = std::move(on_confirmed_);
  deadline = owner.deadlines().add(std::chrono::steady_clock::now() + after, weak_from_this());
  return std::weak_ptr<deferred_reply>(shared_from_this());
}

bool connection::waiting() const {
  return at == state::parked || at == state::parked_sending || at == state::parked_reading;
}

// parked_* -> writing_*. A client still being probed gets nothing: the answer stays
// with its giver (an event stays first in its queue). A client not looked at may have
// sent more meanwhile, which is looked at before the close.
bool connection::answer(int32_t status, const std::string& content_type, std::string body, bool at_stake) {
  if (!waiting()) return false;
  if (at_stake && !client_still_there()) return false;
  const state then = at == state::parked_sending ? state::writing_then_drain
                     : at_stake                  ? state::writing_then_close
                                                 : state::writing_then_look;
  const std::size_t already_out = at == state::parked_reading ? reply_start.size() : 0;
  on_deadline = nullptr;
  on_confirmed = nullptr;
  unpark();
  finish(status, content_type, std::move(body), std::move(allowed_origin), current_reply);  // neither is needed again
  return write_reply(then, already_out) || already_out > 0;
}

// One gathered write; what the socket does not take at once follows asynchronously.
// Every timer of the earlier states is replaced or cancelled on the way out.
bool connection::write_reply(state then, std::size_t already_out) {
  at = then;
  serialize(current_reply, reply_head, reply_ranges);
  consume(reply_ranges, already_out);
  WriteHeldLines();  // the request's lines are in the file before its reply is out
  return write_some(/*waited=*/false);
}

bool connection::write_some(bool waited) {
  boost::system::error_code error;
  const std::size_t sent = send_now(raw, reply_ranges, /*end_follows=*/true, error);
  consume(reply_ranges, sent);
  if (error && error != boost::asio::error::would_block) {
    retire();
    return sent > 0;
  }
  if (reply_ranges.empty()) {
    reply_written();
    return true;
  }
  if (!waited) arm_timer(limits.write_timeout);  // for the whole reply
  wait_to_write();
  return true;
}

// writing_* -> draining, closed. Closing a socket that still holds unread bytes resets
// the connection, and the client may lose the reply it was just sent. So when bytes
// may still come, only the sending side is shut and what comes is dropped.
void connection::reply_written() {
  if (at == state::writing_then_drain || (at == state::writing_then_look && bytes_waiting(raw) > 0)) {
    drain();
    return;
  }
  retire();  // closing a socket with nothing unread ends both directions gracefully
}

// writing_* -> draining: until the client stops sending, or for a bounded time. A
// stopping server lingers for no one: what is unread now is dropped, and a client that
// sends more after the close gets a reset.
void connection::drain() {
  if (owner.stopping()) {
    drop_unread();
    retire();
    return;
  }
  at = state::draining;
  shutdown_now(raw, boost::asio::socket_base::shutdown_send);
  arm_timer(limits.linger_time);
  read_and_drop();
}

// any -> closed.
void connection::retire() { owner.retire(shared_from_this()); }

void connection::unpark() {
  unwatch_client();
  if (deadline) owner.deadlines().remove(*deadline);
  deadline.reset();
}

void connection::close() {
  if (parked_state()) unpark();  // an answered socket is no longer watched
  if (at != state::closed) close_socket();
  at = state::closed;
  if (timer) timer->cancel();
  on_deadline = nullptr;
  on_confirmed = nullptr;
}

bool connection::stop() {
  if (writing()) return true;
  if (at == state::draining) drop_unread();
  close();
  return false;
}

void connection::drop_unread() {
  io_space& space = owner.drop_space();
  std::size_t unread = bytes_waiting(raw);
  boost::system::error_code error;
  while (unread > 0 && !error) {
    unread -= std::min(unread, receive_now(raw, space.data(), space.size(), error));
  }
}

// ---- Completions ----

// False once the head has ended one way or another.
bool connection::take_head_bytes(const boost::system::error_code& error, const char* first, std::size_t count) {
  if (at != state::reading_head && at != state::awaiting_head) return false;
  if (error) {
    // Gone before its head was complete: nothing to answer.
    if (error != boost::asio::error::operation_aborted) retire();
    return false;
  }
  const scan_outcome outcome = scan(scanner, current_request, first, first + count);
  if (outcome.result == scan_result::need_more) return true;
  const bool more_follows = outcome.result == scan_result::complete &&
                            (outcome.next != first + count || announces_body(current_request));
  head_ended(outcome.result, more_follows);
  return false;
}

// The parked answer's time is up: it is the handler's to give first. A client still
// being probed gets its probe settled first, and is left unanswered if its presence
// is still unknown.
void connection::deadline_passed() {
  deadline.reset();  // the deadlines let go of it before telling
  if (!parked_state()) return;
  if (at == state::parked_probing) settle_probe();  // may answer, or retire
  if (!parked_state()) return;
  if (waiting()) {
    deadline_fn late = std::move(on_deadline);
    on_confirmed = nullptr;
    if (late) late(*this);
    if (!parked_state()) return;  // answered
  }
  retire();
}

// The time of the state the timer was set in is up: a probe looks again; a reply the
// client has not taken in time is cut with a reset, so the system drops it rather
// than hold it for a client that does not read; anything else ends.
void connection::on_timer() {
  if (at == state::parked_probing) {
    settle_probe();  // may answer, or retire
    if (at == state::parked_probing) arm_timer(probe_look);
    return;
  }
  if (writing()) reset_on_close(raw);
  retire();
}

// A completion from an earlier state's timer finds the state moved on and is ignored.
void connection::arm_timer(std::chrono::milliseconds after) {
  if (!timer) timer.emplace(loop);
  timer->expires_after(after);
  timer->async_wait([this, self = shared_from_this(), armed_in = at](const boost::system::error_code& error) {
    if (!error && at == armed_in) on_timer();
  });
}

}  // namespace server
}  // namespace http
