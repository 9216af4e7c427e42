// One accepted connection: read one request head, answer it once, then close
// gracefully. Shared-owned: its server holds it while it lives, and each pending
// operation holds another owner. A handler may answer later (a parked poll): the
// connection then waits. An answer that carries an event, given at once or later, is
// given only to a client the system has already shown to be there.
//
// Its state says all there is to know of it. The states come in this order; any of
// them may end early in `closed`:
//   reading_head        the head is read from what has arrived, without waiting
//   awaiting_head       the socket waits for the rest of the head; its time-out runs
//   parked              the handler answers later; the client has shown nothing since
//                       (it is looked at only when its answer is due)
//   parked_sending      parked, and the client sent more (a body: dropped, never a request)
//   parked_probing      parked; the client ended its input, and the reply's first bytes
//                       are out to learn whether it still reads: until the system says,
//                       it is given nothing
//   parked_reading      parked; the client ended its input and took those bytes
//   writing_then_close  the reply goes out, then the socket closes
//   writing_then_look   the same for a reply given at once: whether the client sent more
//                       meanwhile is looked at before the close
//   writing_then_drain  the reply goes out, then what the client still sends is drained
//   draining            sending side shut; what the client still sends is dropped
//   closed              socket closed; late completions find nothing to do
// The answer's deadline is kept by the server (parked_deadlines.h). The connection's
// own timer, made when first needed, bounds the state it was set in: the head's
// time-out, the next look while probing, the write's time-out, the drain's limit. A
// completion meant for an earlier state is ignored.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "http/deferred_reply.h"
#include "http/native_socket.h"
#include "http/parked_deadlines.h"
#include "http/reply.h"
#include "http/request.h"
#include "http/request_dispatcher.h"
#include "http/request_scanner.h"
#include "http/server_limits.h"
#include "process/event_loop.h"

namespace http {
namespace server {

class server;

class connection final : public std::enable_shared_from_this<connection>, public deferred_reply, public reply_deferral {
 public:
  // `raw` is the accepted socket, non-blocking. `socket` is the same socket where the
  // service has it already (Windows accepts into one), or else none: the socket is then
  // handed to the service the first time the connection waits.
  connection(std::optional<boost::asio::ip::tcp::socket> socket, native_socket raw, server& owner,
             const request_dispatcher& dispatcher, const server_limits& limits);
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  // Reads what has arrived; a head that is there already is answered at once.
  void start();
  // Closes the socket and drops the timer; pending operations end as aborted.
  void close();
  // The server stops: true while the reply is still going out (the connection then
  // ends once it is out); otherwise the connection is closed.
  bool stop();
  // The server needs room: a parked client that has left is retired, and one that
  // ended its input is given its deadline's answer now.
  void look_again();
  // Told by the server's deadlines: the parked answer's time is up.
  void deadline_passed();
  // Whether its head is still incomplete, and since when it has been served: a full
  // server closes the oldest such connection for a newcomer.
  bool head_incomplete() const { return at == state::reading_head || at == state::awaiting_head; }
  std::chrono::steady_clock::time_point admitted() const { return admitted_at; }

  bool answer(int32_t status, const std::string& content_type, std::string body, bool at_stake = true) override;
  bool waiting() const override;
  std::weak_ptr<deferred_reply> defer(std::chrono::milliseconds deadline, deadline_fn on_deadline,
                                      confirmed_fn on_confirmed) override;

 private:
  enum class state {
    reading_head,
    awaiting_head,
    parked,
    parked_sending,
    parked_probing,
    parked_reading,
    writing_then_close,
    writing_then_look,
    writing_then_drain,
    draining,
    closed,
  };
  // Every status line begins so, whatever the answer will be: a probe sends these.
  static constexpr std::string_view reply_start = "HTTP/1.0 ";
  // How soon a probe's outcome is looked at again while the system has not told it.
  static constexpr std::chrono::milliseconds probe_look{2};

  bool parked_state() const { return at >= state::parked && at <= state::parked_reading; }
  bool writing() const { return at >= state::writing_then_close && at <= state::writing_then_drain; }

  // Transitions.
  void read_head();
  void head_ended(scan_result result, bool more_follows);
  // already_out: the bytes of the reply's start that a probe sent. False when the
  // system refused the first bytes (the connection is then retired).
  bool write_reply(state then, std::size_t already_out = 0);
  // What is left of the reply goes as far as the socket takes it now; the rest waits
  // for room (`waited`: it has waited before). False when the system refused it
  // outright (retired).
  bool write_some(bool waited);
  void reply_written();
  void drain();
  void retire();
  // Out of the parked states: the client is no longer watched, the deadline no longer kept.
  void unpark();

  // Completions.
  bool take_head_bytes(const boost::system::error_code& error, const char* first, std::size_t count);
  void on_timer();
  void arm_timer(std::chrono::milliseconds after);
  void drop_unread();

  // How the connection waits on its socket: for the rest of the head, for room to
  // write, for what a drain drops, for a probe's outcome. The socket becomes the
  // service's the first time it has to wait; false when the service would not take it
  // (the connection is then retired).
  bool hand_to_service();
  void wait_for_head();
  void wait_to_write();
  void read_and_drop();
  // Only a probe is watched: a parked client is looked at when its answer is due.
  void watch_client();
  void unwatch_client();
  // Before an answer at stake is given: false when the client turned out to have
  // ended its input (probed where the system can tell, else retired) or left (retired).
  bool client_still_there();
  enum class look { there, ended, gone };
  look look_at_client();
  // Within an answer batch: whether the client showed nothing, by one look at all of
  // the server's parked clients, made once per batch.
  bool showed_nothing();
  static void look_together(server& owner, std::uint64_t batch);
  // The probed client's socket told something.
  void client_moved();
  void client_ended();
  // While probing: taken (the client reads), gone (retired), or not known yet.
  void settle_probe();
  void close_socket();

  std::optional<boost::asio::ip::tcp::socket> socket;  // open once the service has the socket
  native_socket raw;                                   // the same socket, for the calls that never wait
  server& owner;
  const request_dispatcher& dispatcher;
  const server_limits& limits;
  incoming_request current_request;
  request_scanner scanner;
  outgoing_reply current_reply;
  std::string allowed_origin;
  std::string reply_head;
  byte_ranges reply_ranges;

  state at = state::reading_head;
  const std::chrono::steady_clock::time_point admitted_at = std::chrono::steady_clock::now();
  bool sent_more = false;            // bytes followed the head: they are drained, never a request
  std::uint64_t quiet_in_batch = 0;  // the answer batch in which it was seen to show nothing
  std::optional<LoopTimer> timer;
  std::optional<parked_deadlines::handle> deadline;  // while parked
  deadline_fn on_deadline;
  confirmed_fn on_confirmed;
};

}  // namespace server
}  // namespace http
