// One HTTP/1.0 listener on a port of 127.0.0.1: accepts connections and serves each
// with one request and one reply. It stops when the signal set it waits on completes.
// All its work runs on the one event loop.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "http/native_socket.h"
#include "http/parked_deadlines.h"
#include "http/request_dispatcher.h"
#include "http/server_limits.h"
#include "process/event_loop.h"

namespace http {
namespace server {

class connection;

// Bytes read by the loop's one thread and done with before its next read.
using io_space = std::array<char, 8192>;

class server {
 public:
  // Port 0 binds an ephemeral port (see local_port).
  server(EventLoop& io, StopSignals& stop_signals, int32_t port,
         const request_dispatcher& dispatcher, const server_limits& limits);

  // The hard end: the listener and every connection are closed, replies on their way
  // are cut.
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // What a stop signal does: the listener closes, every connection closes except those
  // writing their reply, which end once it is out (or at the write time-out). The wait
  // on the stop signals ends too, for every server waiting on them, so that once those
  // replies are out no server holds work and the service's run can return.
  void stop();

  // Before a stop: the connections the system has queued already and that can be taken
  // without waiting are served, so that closing the listener resets none of them. False
  // when taking them failed.
  bool take_queued();

  // The bound port, or 0 when binding failed or the server has stopped.
  uint16_t local_port() const;
  std::size_t connection_count() const { return connections.size(); }

  // A connection's end, told by the connection: it is closed and forgotten.
  void retire(const std::shared_ptr<connection>& c);
  bool stopping() const { return stopped; }
  // Where the deadlines of its parked requests are kept.
  parked_deadlines& deadlines() { return parked; }
  EventLoop& io() { return service; }
  // Where a connection's reads that never wait put what they take, which is scanned or
  // dropped before the next such read: one thread serves every connection.
  io_space& read_space() { return reads; }
  // Where reads that wait put bytes that are only dropped (a parked client's body, a
  // drain): nobody looks at them, so the connections share it.
  io_space& drop_space() { return drops; }
  // The answer batch in which its parked clients were last looked at together.
  std::uint64_t& parked_looked_in() { return parked_looked_batch; }

 private:
  // How connections are taken differs by system (the accept file of each).
  void start_accepting();
  void accept_next();
  void on_acceptable(const boost::system::error_code& error);
  // A new connection is served; a failure while doing so ends that connection only
  // (logged), so the listener goes on.
  // `socket` is the service's socket for it, where there is one already (Windows).
  void admit(std::optional<boost::asio::ip::tcp::socket> socket, native_socket raw);
  // After an accept failed for a reason other than the connection it was taking: a
  // pause, then resume_accepting, which takes what waits meanwhile.
  void accept_later();
  void resume_accepting();
  bool has_room() const { return connections.size() < limits.max_connections; }
  // At the bound: parked clients are looked at again, and those that left make room;
  // failing that, the oldest connection whose head is incomplete is closed. True when
  // there is room then.
  bool make_room();

  // The server's completions reach it only while this lives: the signal set outlives
  // every server, and a failed constructor or the destructor leaves completions queued.
  std::shared_ptr<server*> alive;
  EventLoop& service;
  StopSignals& stop_signals;
  boost::asio::ip::tcp::acceptor acceptor;
  // Membership keeps an idle connection alive; its pending operations hold further owners.
  std::unordered_set<std::shared_ptr<connection>> connections;
  // Entries of retired connections, kept for the next ones: admitting one then costs
  // the set no allocation.
  std::vector<std::unordered_set<std::shared_ptr<connection>>::node_type> spare_entries;
  bool stopped = false;
  boost::asio::ip::tcp::socket next_socket;  // where connections are accepted into, where that is how
  std::uint64_t parked_looked_batch = 0;
  request_dispatcher dispatcher;
  server_limits limits;
  LoopTimer accept_retry_timer;
  parked_deadlines parked;
  io_space reads;
  io_space drops;
};

}  // namespace server
}  // namespace http
