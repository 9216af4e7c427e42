// Linux: reusing the address binds past connections waiting out their close, and
// never while another socket listens on the port.
#include "http/listener_option.h"

namespace http {
namespace server {

void set_listener_address_option(boost::asio::ip::tcp::acceptor& acceptor) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
}

}  // namespace server
}  // namespace http
