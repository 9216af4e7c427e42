// A request that its handler answers later instead of on return, for a poll that
// waits for something to happen without holding the one thread every port shares.
// The connection keeps the request open until the handler answers or the deadline
// passes; an answer is given only to a client that the system has shown to be there.
// Everything runs on the event loop's thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace http {
namespace server {

// A handler's status meaning "answered later, through the deferral".
constexpr int32_t kAnswerLater = -1;

class deferred_reply {
 public:
  // Answers as the handler's return would have: 200 with the content type and body,
  // or a canned reply. Only the first answer counts, and none after the connection
  // has ended (the client hung up, or the server stopped). False when nothing of it
  // reached the client: it was not waiting, its client turned out to have ended its
  // input (whether it still reads is then learnt first) or left, or the system
  // refused the reply's first bytes, so whatever the answer carried may go to another.
  // An answer that carries nothing another could take (`at_stake` false) is given to
  // a client that ended its input without learning first: if it left, nothing is lost.
  virtual bool answer(int32_t status, const std::string& content_type, std::string body,
                      bool at_stake = true) = 0;
  // True while an answer may be given: not yet answered, not ended, and not while
  // whether the client left is still being learnt.
  virtual bool waiting() const = 0;

 protected:
  ~deferred_reply() = default;
};

// What a GET handler is given so that it can answer later.
class reply_deferral {
 public:
  // Called when the deadline passes while the request still waits; it must answer.
  using deadline_fn = std::function<void(deferred_reply&)>;
  // Called when a request that was not waiting (its client's presence was being learnt)
  // waits again; it may answer. May be empty.
  using confirmed_fn = std::function<void(deferred_reply&)>;
  // Parks the request; the handler then returns kAnswerLater.
  virtual std::weak_ptr<deferred_reply> defer(std::chrono::milliseconds deadline, deadline_fn on_deadline,
                                              confirmed_fn on_confirmed) = 0;

 protected:
  ~reply_deferral() = default;
};

}  // namespace server
}  // namespace http
