// The address option of a listener, set before it binds its port. The helper started
// again right after an earlier run must get its port back while that run's closed
// connections linger; no other program may bind the port while the helper listens.
#pragma once
#include <boost/asio/ip/tcp.hpp>

namespace http {
namespace server {

void set_listener_address_option(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace server
}  // namespace http
