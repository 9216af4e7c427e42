#include "http/answer_batch.h"

namespace http {
namespace server {

namespace {
std::uint64_t last_batch = 0;
int depth = 0;
}  // namespace

answer_batch::answer_batch() {
  if (depth++ == 0) ++last_batch;
}

answer_batch::~answer_batch() { --depth; }

std::uint64_t answer_batch::current() { return depth > 0 ? last_batch : 0; }

}  // namespace server
}  // namespace http
