// How a connection waits on Windows, how a parked client is watched and what its end of
// input means here: the socket becomes the service's the first time the connection
// waits, and a read watches a parked client. A reset that answers bytes sent after the
// client's end of input cannot be told from a client that only stopped sending, so an
// end of input while parked is taken for a hang-up: no answer goes to a page that
// left, and a client that only shut its sending side gets none.
#include "http/connection.h"

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "http/server.h"

namespace http {
namespace server {

bool connection::hand_to_service() {
  if (socket && socket->is_open()) return true;
  if (!socket) socket.emplace(loop.sockets());
  boost::system::error_code error;
  socket->assign(boost::asio::ip::tcp::v4(), raw, error);
  if (!error) socket->non_blocking(true, error);
  if (error) {
    retire();
    return false;
  }
  return true;
}

// reading_head -> awaiting_head, the first time the head has to be waited for. Only
// told that bytes are there: they are read into the server's space, which this
// connection does not hold while it waits.
void connection::wait_for_head() {
  if (!hand_to_service()) return;
  if (at == state::reading_head) {
    at = state::awaiting_head;
    arm_timer(limits.head_timeout);
  }
  socket->async_wait(boost::asio::socket_base::wait_read,
                     [this, self = shared_from_this()](const boost::system::error_code& error) {
                       if (at != state::awaiting_head || error == boost::asio::error::operation_aborted) return;
                       if (error) {
                         retire();
                       } else {
                         read_head();
                       }
                     });
}

// The rest of the reply goes out asynchronously, in one operation.
void connection::wait_to_write() {
  if (!hand_to_service()) return;
  boost::asio::async_write(*socket, reply_ranges,
                           [this, self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                             if (!writing()) return;
                             if (error) {
                               retire();
                             } else {
                               reply_written();
                             }
                           });
}

// While draining, what the client sends is read and dropped until it stops.
void connection::read_and_drop() {
  if (!hand_to_service()) return;
  socket->async_read_some(boost::asio::buffer(owner.drop_space()),
                          [this, self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                            if (at != state::draining || error == boost::asio::error::operation_aborted) return;
                            if (error) {
                              retire();
                            } else {
                              read_and_drop();
                            }
                          });
}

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

// The watching read has told every end of input and reset: nothing more to look at.
bool connection::client_still_there() { return true; }
void connection::look_again() {}
void connection::client_moved() {}
void connection::client_ended() { retire(); }
void connection::settle_probe() {}

void connection::close_socket() {
  if (socket && socket->is_open()) {
    boost::system::error_code ignored;
    socket->close(ignored);
  } else {
    close_now(raw);
  }
}

}  // namespace server
}  // namespace http
