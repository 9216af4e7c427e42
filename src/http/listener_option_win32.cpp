// Windows: reusing the address would let another program bind the port while the
// helper listens and take the page's connections. An exclusive port is bound by no
// one else, and Windows binds it again past closed connections that wait out their
// close; only a connection of an earlier run still open holds it. The helper's
// ordered shutdown closes every connection before the process ends.
#include "http/listener_option.h"

#include <winsock2.h>

namespace http {
namespace server {

void set_listener_address_option(boost::asio::ip::tcp::acceptor& acceptor) {
  using exclusive_address_use = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive_address_use(true));
}

}  // namespace server
}  // namespace http
