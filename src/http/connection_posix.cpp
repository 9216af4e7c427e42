// How a parked client is watched on Linux, and what its end of input means here. The
// parked socket stays outside the I/O service: the server's watch (client_watch.h)
// tells the connection when its client moves. A client that ended its input may only
// have shut its sending side (as HTTP/1.0 tools do) and still read, or may have closed
// its socket and left; only sending tells, since a closed socket answers bytes with a
// reset. So the reply's first bytes, the same whatever the answer, go out then, and
// the client counts as there again only once the system says it took them.
#include "http/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>

#include "common/log.h"
#include "http/server.h"

namespace http {
namespace server {

namespace {

enum class probe_outcome { taken, refused, untold };

// What the system has told of the bytes sent to a client that ended its input.
probe_outcome outcome_of_probe(native_socket s) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return probe_outcome::refused;
  if (info.tcpi_state != TCP_CLOSE_WAIT) return probe_outcome::refused;  // reset, or closed
  return info.tcpi_unacked == 0 ? probe_outcome::taken : probe_outcome::untold;
}

}  // namespace

void connection::watch_client() {
  if (!owner.watch().add(raw, weak_from_this(), /*leaving_only=*/at == state::parked_probing)) retire();
}

void connection::unwatch_client() { owner.watch().remove(raw); }

// What the client sent is dropped; its end of input starts a probe; a reset ends it.
void connection::client_moved() {
  if (!parked_state()) return;
  if (at == state::parked_probing) {
    settle_probe();
    if (at == state::parked_probing) watch_client();
    return;
  }
  io_space& space = owner.drop_space();
  for (;;) {
    boost::system::error_code error;
    receive_now(raw, space.data(), space.size(), error);
    if (!error) {
      if (at == state::parked) at = state::parked_sending;
    } else if (error == boost::asio::error::would_block) {
      watch_client();
      return;
    } else if (error == boost::asio::error::eof) {
      client_ended();
      return;
    } else {
      retire();  // reset: the client is gone, whatever it was waiting for
      return;
    }
  }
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
