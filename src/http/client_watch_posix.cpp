#include "http/client_watch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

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
        auto it = watched.find(moved[i].data.fd);
        if (it == watched.end()) continue;
        if (auto c = it->second.lock()) c->client_moved();
      }
    } while (count == 64);
    wait();
  }

  boost::asio::posix::stream_descriptor set;
  // A socket's entry goes before it closes, and its number may then come back with
  // another connection.
  std::unordered_map<int, std::weak_ptr<connection>> watched;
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
  auto [it, fresh] = p->watched.try_emplace(s, c);
  if (!fresh) it->second = std::move(c);
  // A socket once removed may still be in the set: it leaves it only when it closes.
  const int set = p->set.native_handle();
  if (::epoll_ctl(set, fresh ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, s, &e) == 0) return true;
  if ((errno == EEXIST || errno == ENOENT) && ::epoll_ctl(set, fresh ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, s, &e) == 0)
    return true;
  p->watched.erase(s);
  return false;
}

// Only forgotten: the system drops the socket from the set when it closes, and until
// then a move of its client finds no one to tell.
void client_watch::remove(native_socket s) { p->watched.erase(s); }

void client_watch::close() {
  p->watched.clear();
  boost::system::error_code ignored;
  p->set.close(ignored);
}

}  // namespace server
}  // namespace http
