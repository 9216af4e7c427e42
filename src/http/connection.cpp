#include "http/connection.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "common/log.h"
#include "http/answer_batch.h"
#include "http/server.h"

namespace http {
namespace server {

namespace {

// A head that announces a body: its bytes follow, and are never read as a request.
bool announces_body(const incoming_request& request) {
  for (const header_field& f : request.fields) {
    if (same_without_case(f.name, "Content-Length")) return f.value != "0";
    if (same_without_case(f.name, "Transfer-Encoding")) return true;
  }
  return false;
}

// Reads of a client that keeps sending, per look: the others get theirs.
constexpr int kReadsPerLook = 8;

// Parked clients looked at together, the earliest deadlines first; any beyond are read
// one by one.
constexpr std::size_t kLookTogether = kMostMarked;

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
  sent_more = more_follows;
  bool answered;
  try {
    answered = dispatcher.dispatch(current_request, current_reply, *this, allowed_origin);
  } catch (const std::exception& e) {
    // A handler that fails ends its own request only, unanswered.
    Log("%s: Serving a connection failed: %s\n", "http::server::server::server", e.what());
    retire();
    return;
  }
  // Otherwise parked by defer(), and perhaps answered already.
  if (answered) write_reply(sent_more ? state::writing_then_drain : state::writing_then_look);
}

// -> parked, from inside the handler.
std::weak_ptr<deferred_reply> connection::defer(std::chrono::milliseconds after, deadline_fn on_deadline_,
                                                confirmed_fn on_confirmed_) {
  at = sent_more ? state::parked_sending : state::parked;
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
  if (!timer) timer.emplace(owner.io());
  timer->expires_after(after);
  timer->async_wait([this, self = shared_from_this(), armed_in = at](const boost::system::error_code& error) {
    if (!error && at == armed_in) on_timer();
  });
}

// ---- Waits ----

bool connection::hand_to_service() {
  if (socket && socket->is_open()) return true;
  if (!socket) socket.emplace(owner.io());
  boost::system::error_code error;
  socket->assign(boost::asio::ip::tcp::v4(), raw, error);
  if (!error) socket->non_blocking(true, error);
  if (error) {
    retire();
    return false;
  }
  return true;
}

// reading_head -> awaiting_head, the first time the head has to be waited for. Only
// told that bytes are there: they are read into the server's space, which this
// connection does not hold while it waits.
void connection::wait_for_head() {
  if (!hand_to_service()) return;
  if (at == state::reading_head) {
    at = state::awaiting_head;
    arm_timer(limits.head_timeout);
  }
  socket->async_wait(boost::asio::socket_base::wait_read,
                     [this, self = shared_from_this()](const boost::system::error_code& error) {
                       if (at != state::awaiting_head || error == boost::asio::error::operation_aborted) return;
                       if (error) {
                         retire();
                       } else {
                         read_head();
                       }
                     });
}

// The rest of the reply goes out asynchronously, in one operation.
void connection::wait_to_write() {
  if (!hand_to_service()) return;
  boost::asio::async_write(*socket, reply_ranges,
                           [this, self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                             if (!writing()) return;
                             if (error) {
                               retire();
                             } else {
                               reply_written();
                             }
                           });
}

// While draining, what the client sends is read and dropped until it stops.
void connection::read_and_drop() {
  if (!hand_to_service()) return;
  socket->async_read_some(boost::asio::buffer(owner.drop_space()),
                          [this, self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                            if (at != state::draining || error == boost::asio::error::operation_aborted) return;
                            if (error) {
                              retire();  // the client's end, or a reset
                            } else {
                              read_and_drop();
                            }
                          });
}

// A reset or the socket's failure is told as an error condition; the client taking the
// bytes is not told at all, so the probe's timer looks as well.
void connection::watch_client() {
  if (at != state::parked_probing || !hand_to_service()) return;
  socket->async_wait(boost::asio::socket_base::wait_error,
                     [this, self = shared_from_this()](const boost::system::error_code& error) {
                       if (error != boost::asio::error::operation_aborted) client_moved();
                     });
}

void connection::unwatch_client() {
  boost::system::error_code ignored;
  if (socket && socket->is_open()) socket->cancel(ignored);
}

void connection::close_socket() {
  if (socket && socket->is_open()) {
    boost::system::error_code ignored;
    socket->close(ignored);
  } else {
    close_now(raw);
  }
}

// ---- Looks at a waiting client ----
//
// A client is not watched while its answer waits: it is looked at when an answer that
// carries an event is due (a read that finds nothing, the client's end of input, or a
// reset), which costs one call instead of a watch's and its wake-ups. A client that
// ended its input may only have shut its sending side (as HTTP/1.0 tools do) and still
// read, or may have closed its socket and left; only sending tells, since a closed
// socket answers bytes with a reset. Where the system shows that (can_tell_half_close),
// the reply's first bytes, the same whatever the answer, go out then, the event stays
// with its giver, and the client counts as there again only once the system says it
// took them. Elsewhere such a client is taken to have left.

// What the parked client has shown: nothing new or more bytes (there; they are
// dropped, never a request), its end of input, or a reset.
connection::look connection::look_at_client() {
  if (showed_nothing()) return look::there;
  io_space& space = owner.drop_space();
  for (int reads = 0; reads < kReadsPerLook; ++reads) {
    boost::system::error_code error;
    receive_now(raw, space.data(), space.size(), error);
    if (!error) {
      if (at == state::parked) at = state::parked_sending;
    } else if (error == boost::asio::error::would_block) {
      return look::there;
    } else {
      return error == boost::asio::error::eof ? look::ended : look::gone;
    }
  }
  return look::there;  // still sending: the rest is drained after the reply
}

bool connection::showed_nothing() {
  const std::uint64_t batch = answer_batch::current();
  if (batch == 0) return false;
  if (owner.parked_looked_in() != batch) {
    owner.parked_looked_in() = batch;
    look_together(owner, batch);
  }
  return quiet_in_batch == batch;
}

// Only "nothing at all" is taken from the one look: bytes, an end or a reset are read
// by the client's own look, which tells them apart.
void connection::look_together(server& owner, std::uint64_t batch) {
  static thread_local std::vector<native_socket> sockets;  // kept: no allocation per batch
  sockets.clear();
  bool quiet[kLookTogether] = {};
  connection* looked[kLookTogether];
  std::size_t count = 0;
  owner.deadlines().for_each_while([&](connection& c) {
    if (c.at == state::parked || c.at == state::parked_sending) {
      sockets.push_back(c.raw);
      looked[count++] = &c;
    }
    return count < kLookTogether;
  });
  if (count == 0) return;
  mark_quiet(sockets.data(), quiet, count);
  for (std::size_t i = 0; i < count; ++i) {
    if (quiet[i]) looked[i]->quiet_in_batch = batch;
  }
}

bool connection::client_still_there() {
  if (at == state::parked_reading) return true;
  switch (look_at_client()) {
    case look::there:
      return true;
    case look::ended:
      client_ended();
      return false;
    case look::gone:
      retire();
      return false;
  }
  return false;
}

// A client that left is retired. One that ended its input gets its deadline's answer
// now: it carries nothing another could take, so a client that still reads gets it
// whole and one that left loses nothing, and its slot is free at once.
void connection::look_again() {
  if (at == state::parked_probing) {
    settle_probe();
    return;
  }
  if (at != state::parked && at != state::parked_sending) return;
  const look seen = look_at_client();
  if (seen == look::gone) {
    retire();
  } else if (seen == look::ended) {
    if (deadline) owner.deadlines().remove(*deadline);
    deadline_passed();
  }
}

// The probed client's socket told something: the probe is settled, or watched again.
void connection::client_moved() {
  if (at != state::parked_probing) return;
  settle_probe();
  if (at == state::parked_probing) watch_client();
}

// parked_* -> parked_probing, or closed where the system cannot tell a client that
// still reads from one that left.
void connection::client_ended() {
  if (!can_tell_half_close) {
    retire();
    return;
  }
  boost::system::error_code error;
  const byte_ranges start{boost::asio::buffer(reply_start.data(), reply_start.size())};
  WriteHeldLines();
  if (send_now(raw, start, /*end_follows=*/false, error) != reply_start.size() || error) {
    retire();  // a fresh socket takes these few bytes at once; it refused them: gone
    return;
  }
  at = state::parked_probing;
  watch_client();
  if (at == state::parked_probing) arm_timer(probe_look);
}

// parked_probing -> parked_reading (may be answered at once), closed, or as it was.
void connection::settle_probe() {
  switch (outcome_of_probe(raw)) {
    case probe_outcome::untold:
      return;
    case probe_outcome::refused:
      retire();
      return;
    case probe_outcome::taken:
      at = state::parked_reading;
      unwatch_client();
      if (confirmed_fn confirmed = on_confirmed) confirmed(*this);
      return;
  }
}

}  // namespace server
}  // namespace http
