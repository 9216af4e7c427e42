// Plain calls on a socket that never wait. A connection tries its read and its write
// with them first and waits on the loop only when it has to, so a request answered at
// once costs no registration with the loop.
#pragma once
#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "http/reply.h"

namespace http {
namespace server {

using native_socket = boost::asio::ip::tcp::socket::native_handle_type;

// Whether a reset that answers bytes sent after the client's end of input can be told
// from a client that only stopped sending. Where it cannot (Windows), an end of input
// before an answer that carries an event is taken for a hang-up, so no event goes to a
// page that left, and a client that only shut its sending side gets no event.
extern const bool can_tell_half_close;

// What the system has told of the bytes sent to a client that ended its input: it took
// them, it answered them with a reset (or the socket failed), or nothing yet. Only
// where can_tell_half_close.
enum class probe_outcome { taken, refused, untold };
probe_outcome outcome_of_probe(native_socket s);

// Marks the sockets, at most kMostMarked, for which the system shows nothing at all: no
// bytes, no end of input, no reset. The others are left as they are; a failed look
// marks none.
constexpr std::size_t kMostMarked = 64;
void mark_quiet(const native_socket* sockets, bool* quiet, std::size_t count);

// What has arrived, at most size bytes; would_block when nothing has, eof at the end.
std::size_t receive_now(native_socket s, char* data, std::size_t size, boost::system::error_code& error);
// As much of the ranges as the socket takes; would_block when it takes nothing.
// end_follows: the connection's end comes next (a shutdown or close), so the system
// may hold the last bytes a moment and send the end with them.
std::size_t send_now(native_socket s, const byte_ranges& ranges, bool end_follows,
                     boost::system::error_code& error);
// Bytes received and not yet read.
std::size_t bytes_waiting(native_socket s);
void shutdown_now(native_socket s, boost::asio::socket_base::shutdown_type what);
// The close that follows drops what is unsent and resets the connection.
void reset_on_close(native_socket s);
void close_now(native_socket s);

}  // namespace server
}  // namespace http
