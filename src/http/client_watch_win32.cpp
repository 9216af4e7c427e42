#include "http/client_watch.h"

namespace http {
namespace server {

// Windows watches a parked client with a read on its own socket (connection_win32.cpp).
struct client_watch::parts {};

client_watch::client_watch(boost::asio::io_context&) {}
client_watch::~client_watch() = default;
bool client_watch::add(native_socket, std::weak_ptr<connection>, bool) { return false; }
void client_watch::remove(native_socket) {}
void client_watch::close() {}

}  // namespace server
}  // namespace http
