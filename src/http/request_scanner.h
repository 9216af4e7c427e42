// The request parser: turns received bytes into an incoming_request one byte at a
// time (a run of plain bytes at once), keeping its place between chunks, so a head
// may arrive in any number of pieces. It reads the request line and the header lines
// up to the empty line and never a body.
#pragma once
#include <cstddef>

#include "http/request.h"

namespace http {
namespace server {

// A head longer than this is refused as malformed rather than grown without end. A
// page's head is a few hundred bytes; this bounds what each of the connections a port
// admits may hold while its head is incomplete.
constexpr std::size_t kMaxRequestHead = 8 * 1024;

enum class scan_result { complete, malformed, need_more };

class request_scanner {
 public:
  enum class state {
    verb_first, verb_rest, target_text,
    version_h, version_t1, version_t2, version_p, version_slash,
    major_first, major_rest, minor_first, minor_rest,
    request_line_lf, field_line_start, field_fold, field_name,
    field_colon_space, field_value, field_line_lf, final_lf,
  };

  explicit request_scanner(std::size_t max_head = kMaxRequestHead) : max_head_(max_head) {}

  // One byte: complete, malformed or need_more.
  scan_result step(incoming_request& request, unsigned char byte);
  // The bytes from first on that step would take without a decision of their own
  // (the verb, the target, the version, a field's name or value), taken at once: how
  // many. 0 where the next byte needs a step of its own.
  std::size_t take_run(incoming_request& request, const char* first, const char* last);
  // Whether take_run may take anything in the current state.
  bool in_run() const {
    switch (state_) {
      case state::verb_first:
      case state::request_line_lf:
      case state::field_line_start:
      case state::field_fold:
      case state::field_colon_space:
      case state::field_line_lf:
      case state::final_lf:
        return false;
      default:
        return true;
    }
  }

  state current() const { return state_; }

 private:
  std::size_t take_version_name(incoming_request& request, const char* first, std::size_t most);
  std::size_t take_version_digits(incoming_request& request, const char* first, std::size_t count);

  state state_ = state::verb_first;
  std::size_t head_bytes_ = 0;
  std::size_t max_head_;
};

struct scan_outcome {
  scan_result result;
  const char* next;  // just after the byte that decided, or last
};

// Feeds [first, last) until a byte completes or spoils the head.
scan_outcome scan(request_scanner& scanner, incoming_request& request, const char* first, const char* last);

}  // namespace server
}  // namespace http
