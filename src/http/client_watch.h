// The parked clients of a server that the system watches for it (Linux): a set of its
// own, itself watched by the I/O service, so a parked poll costs one registration and
// no read, and the connection hears at once when its client sends, ends its input or
// leaves. Each watch tells once; the connection watches again if it still waits.
// Windows watches with a read on the connection's socket instead; there this is empty.
#pragma once
#include <memory>

#include <boost/asio/io_context.hpp>

#include "http/native_socket.h"

namespace http {
namespace server {

class connection;

class client_watch {
 public:
  explicit client_watch(boost::asio::io_context& io);
  ~client_watch();
  client_watch(const client_watch&) = delete;
  client_watch& operator=(const client_watch&) = delete;

  // Tells c (client_moved) at the client's next move, or with leaving_only when it
  // leaves. False when the system would not watch it.
  bool add(native_socket s, std::weak_ptr<connection> c, bool leaving_only);
  // Its client is no longer told of: before the socket is answered or closes.
  void remove(native_socket s);
  // The server stops: nothing is watched any more, and the watch holds no work of the
  // service.
  void close();

 private:
  struct parts;
  std::unique_ptr<parts> p;
};

}  // namespace server
}  // namespace http
