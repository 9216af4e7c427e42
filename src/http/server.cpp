#include "http/server.h"

#include <exception>
#include <memory>
#include <vector>
#include <string>

#include <boost/asio/error.hpp>

#include "common/log.h"
#include "http/connection.h"
#include "http/listener_option.h"

namespace http {
namespace server {

server::server(EventLoop& io, StopSignals& stop_signals_, int32_t port,
               const request_dispatcher& dispatcher_, const server_limits& limits_)
    : alive(std::make_shared<server*>(this)),
      service(io),
      stop_signals(stop_signals_),
      acceptor(io),
      next_socket(io),
      dispatcher(dispatcher_),
      limits(limits_),
      accept_retry_timer(io),
      parked(io) {
  connections.reserve(64);
  // First, so that even a server that fails to bind stops with the others and keeps
  // the run going until then.
  stop_signals.async_wait([token = std::weak_ptr<server*>(alive)](const boost::system::error_code&, int) {
    if (auto live = token.lock()) (*live)->stop();
  });

  boost::asio::ip::tcp::resolver resolver(io);
  const boost::asio::ip::tcp::endpoint endpoint =
      resolver.resolve("127.0.0.1", std::to_string(port)).begin()->endpoint();
  acceptor.open(endpoint.protocol());
  set_listener_address_option(acceptor);

  boost::system::error_code error;
  acceptor.bind(endpoint, error);
  if (error) {
    Log("%s: Binding of port %d failed with error %s:%d\n", "http::server::server::server", port,
        error.message().c_str(), error.value());
    return;
  }
  acceptor.listen(boost::asio::socket_base::max_listen_connections);
  start_accepting();
}

// Connections still open are closed too rather than left unserved until the process
// ends; completions still queued then find their server or socket gone and do nothing.
server::~server() {
  alive.reset();
  boost::system::error_code ignored;
  next_socket.close(ignored);
  for (const auto& c : connections) c->close();
  acceptor.close(ignored);
}

void server::stop() {
  stopped = true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  accept_retry_timer.cancel();
  stop_signals.cancel();
  for (auto c = connections.begin(); c != connections.end();) {
    if ((*c)->stop()) {
      ++c;
    } else {
      c = connections.erase(c);
    }
  }
  spare_entries.clear();
  parked.clear();  // only replies on their way are left
}

void server::admit(std::optional<boost::asio::ip::tcp::socket> socket, native_socket raw) {
  const bool socket_owns_raw = socket && socket->is_open();  // else only raw holds it (Linux)
  std::shared_ptr<connection> c;
  try {
    c = std::make_shared<connection>(std::move(socket), raw, *this, dispatcher, limits);
    if (spare_entries.empty()) {
      connections.insert(c);
    } else {
      auto entry = std::move(spare_entries.back());
      spare_entries.pop_back();
      entry.value() = c;
      connections.insert(std::move(entry));
    }
    c->start();
  } catch (const std::exception& e) {
    Log("%s: Serving a connection failed: %s\n", "http::server::server::server", e.what());
    if (c) {
      retire(c);
    } else if (!socket_owns_raw) {
      close_now(raw);
    }
  }
}

// A local program may hold connections that send nothing: the oldest whose head is
// still incomplete goes for the newcomer, so that such a program cannot keep the page
// from the port.
bool server::make_room() {
  const std::vector<std::shared_ptr<connection>> members(connections.begin(), connections.end());
  for (const auto& c : members) c->look_again();
  if (has_room()) return true;
  std::shared_ptr<connection> oldest;
  for (const auto& c : connections) {
    if (c->head_incomplete() && (!oldest || c->admitted() < oldest->admitted())) oldest = c;
  }
  if (oldest) retire(oldest);
  return has_room();
}

void server::retire(const std::shared_ptr<connection>& c) {
  const std::shared_ptr<connection> ending = c;  // c may be the set's own entry
  if (auto entry = connections.extract(ending); !entry.empty()) {
    entry.value().reset();
    spare_entries.push_back(std::move(entry));
  }
  ending->close();
}

uint16_t server::local_port() const {
  boost::system::error_code error;
  const auto endpoint = acceptor.local_endpoint(error);
  return error ? 0 : endpoint.port();
}

// The pending connection stays queued; try again once the cause may have passed
// (descriptors or memory freed) rather than spin on it.
void server::accept_later() {
  accept_retry_timer.expires_after(limits.accept_retry_delay);
  accept_retry_timer.async_wait([token = std::weak_ptr<server*>(alive)](const boost::system::error_code& timer_error) {
    auto live = token.lock();
    if (live && !timer_error && (*live)->acceptor.is_open()) (*live)->resume_accepting();
  });
}

}  // namespace server
}  // namespace http
