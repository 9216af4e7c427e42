// Answers given together: one frame's events wake many waiting polls at once. While a
// batch lives, one look at a server's waiting clients tells which of them showed
// nothing, so each needs no read of its own; what it told holds only until the batch
// ends, so the instant in which a page that leaves can lose its answer stays short.
// Everything runs on the event loop's thread.
#pragma once
#include <cstdint>

namespace http {
namespace server {

class answer_batch {
 public:
  answer_batch();
  ~answer_batch();
  answer_batch(const answer_batch&) = delete;
  answer_batch& operator=(const answer_batch&) = delete;

  // The batch under way (an inner one is part of the outer), or 0 for none.
  static std::uint64_t current();
};

}  // namespace server
}  // namespace http
