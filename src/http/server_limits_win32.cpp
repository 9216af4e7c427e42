#include "http/server_limits.h"

namespace http {
namespace server {

// Sockets are not counted against a per-process bound here.
std::size_t connections_per_port(std::size_t, std::size_t wanted) { return wanted; }

}  // namespace server
}  // namespace http
