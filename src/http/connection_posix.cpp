// How a connection waits on Linux: the loop watches its socket, once per wait, and
// tells the connection, whose state says what it waited for. A parked client is not
// watched: it is looked at when an answer is due (a read that finds nothing, the
// client's end of input, or a reset), which costs one call instead of a watch's two
// and its wake-ups. A client that ended its input may only have shut its sending side
// (as HTTP/1.0 tools do) and still read, or may have closed its socket and left; only
// sending tells, since a closed socket answers bytes with a reset. So the reply's
// first bytes, the same whatever the answer, go out then, the answer stays with its
// giver, and the client counts as there again only once the system says it took them.
// A frame usually answers several parked clients at once, so the first look while one
// handler of the loop runs asks after all of the server's parked clients in one call; a
// client that showed nothing then needs no read of its own until that handler returns.
#include "http/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>

#include "common/log.h"
#include "http/server.h"

namespace http {
namespace server {

namespace {

enum class probe_outcome { taken, refused, untold };

// Reads of a client that keeps sending, per turn of the loop: the others get theirs.
constexpr int kReadsPerTurn = 8;

// Parked clients looked at in one call, the earliest deadlines first; any beyond are
// read one by one.
constexpr std::size_t kLookTogether = 64;

// What the system has told of the bytes sent to a client that ended its input.
probe_outcome outcome_of_probe(native_socket s) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return probe_outcome::refused;
  if (info.tcpi_state != TCP_CLOSE_WAIT) return probe_outcome::refused;  // reset, or closed
  return info.tcpi_unacked == 0 ? probe_outcome::taken : probe_outcome::untold;
}

}  // namespace

void connection::socket_ready(void* self, uint32_t) {
  const std::shared_ptr<connection> c = static_cast<connection*>(self)->shared_from_this();
  switch (c->at) {
    case state::awaiting_head:
      c->read_head();
      return;
    case state::writing_then_close:
    case state::writing_then_look:
    case state::writing_then_drain:
      c->write_some(/*waited=*/true);
      return;
    case state::draining:
      c->read_and_drop();
      return;
    case state::parked:
    case state::parked_sending:
    case state::parked_probing:
    case state::parked_reading:
      c->client_moved();
      return;
    case state::reading_head:
    case state::closed:
      return;
  }
}

// reading_head -> awaiting_head, the first time the head has to be waited for.
void connection::wait_for_head() {
  if (at == state::reading_head) {
    at = state::awaiting_head;
    arm_timer(limits.head_timeout);
  }
  if (!loop.watch(raw, EPOLLIN | EPOLLONESHOT, socket_ready, this)) retire();
}

// Told when there is room, the connection writes again (write_some).
void connection::wait_to_write() {
  if (!loop.watch(raw, EPOLLOUT | EPOLLONESHOT, socket_ready, this)) retire();
}

// While draining, what the client sends is read and dropped until it stops.
void connection::read_and_drop() {
  io_space& space = owner.drop_space();
  for (int reads = 0; reads < kReadsPerTurn; ++reads) {
    boost::system::error_code error;
    receive_now(raw, space.data(), space.size(), error);
    if (error == boost::asio::error::would_block) break;
    if (error) {
      retire();  // the client's end, or a reset
      return;
    }
  }
  if (!loop.watch(raw, EPOLLIN | EPOLLONESHOT, socket_ready, this)) retire();
}

// Only a probe is watched: a reset or the socket's end is told without EPOLLIN.
void connection::watch_client() {
  if (at != state::parked_probing) return;
  if (!loop.watch(raw, EPOLLONESHOT, socket_ready, this)) retire();
}

void connection::unwatch_client() { loop.unwatch(raw); }

void connection::close_socket() {
  loop.forget(raw);
  close_now(raw);
}

// What the parked client has shown: nothing new or more bytes (there; they are
// dropped, never a request), its end of input, or a reset.
connection::look connection::look_at_client() {
  if (showed_nothing()) return look::there;
  io_space& space = owner.drop_space();
  for (int reads = 0; reads < kReadsPerTurn; ++reads) {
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
  const std::uint64_t handler = loop.handler();
  if (owner.parked_looked_in() != handler) {
    owner.parked_looked_in() = handler;
    look_together(owner, handler);
  }
  return quiet_in_handler == handler;
}

// Only "nothing at all" is taken from the one call: bytes, an end or a reset are read
// by the client's own look, which tells them apart as before.
void connection::look_together(server& owner, std::uint64_t handler) {
  pollfd fds[kLookTogether];
  connection* looked[kLookTogether];
  std::size_t count = 0;
  owner.deadlines().for_each_while([&](connection& c) {
    if (c.at == state::parked || c.at == state::parked_sending) {
      fds[count] = pollfd{c.raw, POLLIN | POLLRDHUP, 0};
      looked[count++] = &c;
    }
    return count < kLookTogether;
  });
  if (count == 0 || ::poll(fds, count, 0) < 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) looked[i]->quiet_in_handler = handler;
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

// parked_* -> parked_probing.
void connection::client_ended() {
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
