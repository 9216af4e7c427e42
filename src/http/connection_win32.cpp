// How a parked client is watched on Windows, and what its end of input means here: the
// socket is the service's from the start, and a read watches it. A reset that answers
// bytes sent after the client's end of input cannot be told from a client that only
// stopped sending, so an end of input while parked is taken for a hang-up: no answer
// goes to a page that left, and a client that only shut its sending side gets none.
#include "http/connection.h"

#include <boost/asio/error.hpp>

#include "http/server.h"

namespace http {
namespace server {

void connection::watch_client() {
  if (!hand_to_service()) return;
  socket->async_read_some(boost::asio::buffer(owner.drop_space()),
                          [this, self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                           if (!parked_state() || error == boost::asio::error::operation_aborted) return;
                           if (error) {
                             retire();  // a reset, or an end of input: the client is taken to have left
                             return;
                           }
                           if (at == state::parked) at = state::parked_sending;
                           watch_client();
                         });
}

// The watching read ends as aborted; what it may have taken was only to be dropped.
void connection::unwatch_client() {
  boost::system::error_code ignored;
  if (socket && socket->is_open()) socket->cancel(ignored);
}

void connection::client_moved() {}
void connection::client_ended() { retire(); }
void connection::settle_probe() {}

}  // namespace server
}  // namespace http
