#include "http/client_watch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "http/connection.h"

namespace http {
namespace server {

struct client_watch::parts {
  explicit parts(boost::asio::io_context& io) : set(io) {}

  void wait() {
    set.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                   [this](const boost::system::error_code& error) {
                     if (!error) tell();
                   });
  }

  // Every client that moved is told; the set is emptied before the next wait, since the
  // service hears of it only when it goes from empty to not.
  void tell() {
    epoll_event moved[64];
    int count;
    do {
      count = ::epoll_wait(set.native_handle(), moved, 64, 0);
      for (int i = 0; i < count; ++i) {
        if (auto c = told(moved[i].data.fd).lock()) c->client_moved();
      }
    } while (count == 64);
    wait();
  }

  // Who is told of socket s; empty when no one is.
  std::weak_ptr<connection> told(native_socket s) const {
    return s >= 0 && static_cast<std::size_t>(s) < watched.size() ? watched[s] : std::weak_ptr<connection>();
  }

  boost::asio::posix::stream_descriptor set;
  // Indexed by socket number, which the system keeps small: a parked poll costs no
  // allocation here. A socket's entry is emptied before it closes, and its number may
  // then come back with another connection.
  std::vector<std::weak_ptr<connection>> watched;
};

client_watch::client_watch(boost::asio::io_context& io) : p(new parts(io)) {
  const int set = ::epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) return;  // no parked client can be watched: each is retired instead
  boost::system::error_code ignored;
  p->set.assign(set, ignored);
  if (p->set.is_open()) p->wait();
}

client_watch::~client_watch() = default;

bool client_watch::add(native_socket s, std::weak_ptr<connection> c, bool leaving_only) {
  if (!p->set.is_open()) return false;
  epoll_event e{};
  // Without EPOLLIN, a reset or the socket's end is still told (EPOLLERR, EPOLLHUP).
  e.events = (leaving_only ? 0 : EPOLLIN | EPOLLRDHUP) | EPOLLONESHOT;
  e.data.fd = s;
  if (s < 0) return false;
  const auto slot = static_cast<std::size_t>(s);
  if (slot >= p->watched.size()) p->watched.resize(slot + 1);
  // Told before: the socket may still be in the set (it leaves it only when it
  // closes), so it is changed there rather than added.
  const bool fresh = p->watched[slot].expired();
  p->watched[slot] = std::move(c);
  const int set = p->set.native_handle();
  if (::epoll_ctl(set, fresh ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, s, &e) == 0) return true;
  if ((errno == EEXIST || errno == ENOENT) && ::epoll_ctl(set, fresh ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, s, &e) == 0)
    return true;
  p->watched[slot].reset();
  return false;
}

// Only forgotten: the system drops the socket from the set when it closes, and until
// then a move of its client finds no one to tell.
void client_watch::remove(native_socket s) {
  if (s >= 0 && static_cast<std::size_t>(s) < p->watched.size()) p->watched[s].reset();
}

void client_watch::close() {
  p->watched.clear();
  boost::system::error_code ignored;
  p->set.close(ignored);
}

}  // namespace server
}  // namespace http
