#include <sys/resource.h>

#include <algorithm>

#include "http/server_limits.h"

namespace http {
namespace server {

// Descriptors kept for what is not a connection: listeners, the game's socket, the
// loop's own, the lock, standard streams.
constexpr std::size_t kOtherDescriptors = 64;

std::size_t connections_per_port(std::size_t ports, std::size_t wanted) {
  rlimit limit{};
  if (ports == 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const std::size_t usable = limit.rlim_cur > kOtherDescriptors ? limit.rlim_cur - kOtherDescriptors : 0;
  return std::max<std::size_t>(1, std::min(wanted, usable / ports));
}

}  // namespace server
}  // namespace http
