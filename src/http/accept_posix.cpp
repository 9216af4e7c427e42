// Taking connections on Linux: the listener stays in the loop's set, which reports
// while connections wait, and they are taken with accept4, already non-blocking. While
// each report finds one (pages polling one by one), one is taken per report: the next
// wait reports again at once if more are queued, which costs less than a last accept
// that finds none.
// Every 32nd report, and every one after a report that found more (a burst), takes
// all that are queued. Each is tried at once (its head is usually there already) and
// watched by the loop only if it has to wait.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "common/log.h"
#include "http/connection.h"
#include "http/native_socket.h"
#include "http/server.h"

namespace http {
namespace server {

// A connection is handed over by the system once its first bytes are in, or after a
// second of silence. A request then costs one wake-up, the listener's, instead of that
// and another for its socket; a client that only connects holds no slot meanwhile.
constexpr int kSilenceBeforeAccept = 1;  // seconds

// Reports that take one connection between two that take all queued: a burst waits
// at most this many before it is taken whole.
constexpr unsigned kSingleTakes = 31;

void server::start_accepting() {
  ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &kSilenceBeforeAccept,
               sizeof kSilenceBeforeAccept);
  acceptor.non_blocking(true);
  accept_next();
}

// Level-triggered: the listener is given to the loop once, and again only after a pause.
void server::accept_next() {
  if (!service.watch(acceptor.native_handle(), EPOLLIN, listener_ready, this)) accept_later();
}

void server::listener_ready(void* self, uint32_t) { static_cast<server*>(self)->on_acceptable({}); }

void server::stop_accepting() { service.forget(acceptor.native_handle()); }

// What accept reports of the one connection it was taking (aborted, refused by a
// rule, or failed by the network): the next may be fine. Anything else concerns the
// listener or the process, and another try at once would fail again.
bool fails_one_connection(int error) {
  switch (error) {
    case ECONNABORTED: case EPROTO: case EPERM: case ENETDOWN: case ENOPROTOOPT:
    case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

void server::on_acceptable(const boost::system::error_code&) {
  if (!acceptor.is_open()) return;
  LogBatch lines;  // the requests of one wake-up, often several
  const bool take_all = single_takes_left == 0;
  int taken = 0;
  for (;;) {
    const int s = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (fails_one_connection(errno)) continue;
      service.unwatch(acceptor.native_handle());  // it would report again at once
      accept_later();
      return;
    }
    if (!has_room() && !make_room()) {
      close_now(s);  // full: this one goes unanswered, the listener carries on
      continue;
    }
    admit(std::nullopt, s);
    if (++taken == 1 && !take_all) break;
  }
  if (take_all) {
    single_takes_left = taken > 1 ? 0 : kSingleTakes;
  } else {
    --single_takes_left;
  }
}

}  // namespace server
}  // namespace http
