// The listener's address option: the port is the helper's alone while it listens, and
// is bound again at once after a listener that closed its connections first.
#include "http/listener_option.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

namespace http {
namespace server {
namespace {

using boost::asio::ip::tcp;

const tcp::endpoint kAnyLoopbackPort(boost::asio::ip::make_address_v4("127.0.0.1"), 0);

void Listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, boost::system::error_code& error) {
  acceptor.open(tcp::v4());
  set_listener_address_option(acceptor);
  acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
}

TEST(ListenerOption, NoOtherSocketBindsTheListenersPortEvenAskingToReuseIt) {
  boost::asio::io_context io;
  tcp::acceptor listener(io);
  boost::system::error_code error;
  Listen(listener, kAnyLoopbackPort, error);
  ASSERT_FALSE(error) << error.message();

  tcp::acceptor squatter(io);
  squatter.open(tcp::v4());
  squatter.set_option(tcp::acceptor::reuse_address(true));
  squatter.bind(listener.local_endpoint(), error);
  EXPECT_TRUE(error);
}

TEST(ListenerOption, ThePortIsBoundAgainRightAfterAListenerThatClosedItsConnections) {
  boost::asio::io_context io;
  tcp::endpoint endpoint;
  {
    tcp::acceptor listener(io);
    boost::system::error_code error;
    Listen(listener, kAnyLoopbackPort, error);
    ASSERT_FALSE(error) << error.message();
    endpoint = listener.local_endpoint();
    // As a reply does: the listener's side closes first and its end waits out the close.
    tcp::socket client(io);
    client.connect(endpoint);
    tcp::socket served(io);
    listener.accept(served);
    boost::asio::write(served, boost::asio::buffer("HTTP/1.0 200 OK\r\n\r\n", 19));
    served.close();
    char rest[64];
    while (!error) client.read_some(boost::asio::buffer(rest), error);
    client.close();
  }
  tcp::acceptor again(io);
  boost::system::error_code error;
  Listen(again, endpoint, error);
  EXPECT_FALSE(error) << error.message();
}

}  // namespace
}  // namespace server
}  // namespace http
