#include "http/native_socket.h"

#include <winsock2.h>

#include <boost/asio/error.hpp>

namespace http {
namespace server {

const bool can_tell_half_close = false;

namespace {

boost::system::error_code last_error() {
  return boost::system::error_code(WSAGetLastError(), boost::asio::error::get_system_category());
}

}  // namespace

// The socket was put in non-blocking mode when the connection took it.
std::size_t receive_now(native_socket s, char* data, std::size_t size, boost::system::error_code& error) {
  const int n = ::recv(s, data, static_cast<int>(size), 0);
  if (n == SOCKET_ERROR) {
    error = last_error();
    return 0;
  }
  error = n == 0 ? boost::system::error_code(boost::asio::error::eof) : boost::system::error_code();
  return static_cast<std::size_t>(n);
}

std::size_t send_now(native_socket s, const byte_ranges& ranges, bool /*end_follows*/,
                     boost::system::error_code& error) {
  WSABUF parts[64];
  DWORD count = 0;
  for (const auto& range : ranges) {
    if (count == sizeof parts / sizeof parts[0]) break;
    parts[count].buf = static_cast<char*>(const_cast<void*>(range.data()));
    parts[count].len = static_cast<ULONG>(range.size());
    ++count;
  }
  DWORD sent = 0;
  if (::WSASend(s, parts, count, &sent, 0, nullptr, nullptr) == SOCKET_ERROR) {
    error = last_error();
    return 0;
  }
  error.clear();
  return sent;
}

std::size_t bytes_waiting(native_socket s) {
  u_long count = 0;
  return ::ioctlsocket(s, FIONREAD, &count) == 0 ? count : 0;
}

void shutdown_now(native_socket s, boost::asio::socket_base::shutdown_type what) { ::shutdown(s, what); }

void reset_on_close(native_socket s) {
  const linger cut{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&cut), sizeof cut);
}

void close_now(native_socket s) { ::closesocket(s); }

// Not asked here: see can_tell_half_close.
probe_outcome outcome_of_probe(native_socket) { return probe_outcome::refused; }

// A socket with bytes, an end of input or a reset reads as readable; a failed
// connection shows in the exceptions.
void mark_quiet(const native_socket* sockets, bool* quiet, std::size_t count) {
  static_assert(kMostMarked <= FD_SETSIZE);
  fd_set readable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&failed);
  for (std::size_t i = 0; i < count; ++i) {
    FD_SET(sockets[i], &readable);
    FD_SET(sockets[i], &failed);
  }
  timeval now{0, 0};
  if (::select(0, &readable, nullptr, &failed, &now) == SOCKET_ERROR) return;
  for (std::size_t i = 0; i < count; ++i) {
    quiet[i] = quiet[i] || (!FD_ISSET(sockets[i], &readable) && !FD_ISSET(sockets[i], &failed));
  }
}

}  // namespace server
}  // namespace http
