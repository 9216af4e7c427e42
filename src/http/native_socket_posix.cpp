#include "http/native_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/error.hpp>

namespace http {
namespace server {

const bool can_tell_half_close = true;

namespace {

boost::system::error_code last_error() {
  return boost::system::error_code(errno, boost::asio::error::get_system_category());
}

}  // namespace

std::size_t receive_now(native_socket s, char* data, std::size_t size, boost::system::error_code& error) {
  const ssize_t n = ::recv(s, data, size, 0);
  if (n < 0) {
    error = last_error();
    return 0;
  }
  error = n == 0 ? boost::system::error_code(boost::asio::error::eof) : boost::system::error_code();
  return static_cast<std::size_t>(n);
}

std::size_t send_now(native_socket s, const byte_ranges& ranges, bool end_follows,
                     boost::system::error_code& error) {
  iovec parts[64];
  std::size_t count = 0;
  for (const auto& range : ranges) {
    if (count == sizeof parts / sizeof parts[0]) break;
    parts[count].iov_base = const_cast<void*>(range.data());
    parts[count].iov_len = range.size();
    ++count;
  }
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  // The last bytes wait for the end and leave with it, in one segment instead of two.
  const ssize_t n = ::sendmsg(s, &message, MSG_NOSIGNAL | (end_follows ? MSG_MORE : 0));
  if (n < 0) {
    error = last_error();
    return 0;
  }
  error.clear();
  return static_cast<std::size_t>(n);
}

std::size_t bytes_waiting(native_socket s) {
  int count = 0;
  return ::ioctl(s, FIONREAD, &count) == 0 && count > 0 ? static_cast<std::size_t>(count) : 0;
}

void shutdown_now(native_socket s, boost::asio::socket_base::shutdown_type what) { ::shutdown(s, what); }

void reset_on_close(native_socket s) {
  const linger cut{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
}

void close_now(native_socket s) { ::close(s); }

probe_outcome outcome_of_probe(native_socket s) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return probe_outcome::refused;
  if (info.tcpi_state != TCP_CLOSE_WAIT) return probe_outcome::refused;  // reset, or closed
  // Bytes not yet acknowledged, also those not even sent yet: a client that left has
  // taken nothing until its reset says so.
  int unacknowledged = 0;
  if (::ioctl(s, SIOCOUTQ, &unacknowledged) != 0) return probe_outcome::refused;
  return unacknowledged == 0 ? probe_outcome::taken : probe_outcome::untold;
}

void mark_quiet(const native_socket* sockets, bool* quiet, std::size_t count) {
  pollfd fds[kMostMarked];
  for (std::size_t i = 0; i < count; ++i) fds[i] = pollfd{sockets[i], POLLIN | POLLRDHUP, 0};
  if (::poll(fds, count, 0) < 0) return;
  for (std::size_t i = 0; i < count; ++i) quiet[i] = quiet[i] || fds[i].revents == 0;
}

}  // namespace server
}  // namespace http
