#include "web/parked_polls.h"

#include <utility>

#include "http/answer_batch.h"
#include "web/event_text.h"

namespace {
bool Waiting(const std::weak_ptr<http::server::deferred_reply>& reply) {
  auto live = reply.lock();
  return live && live->waiting();
}
}  // namespace

ParkedPolls::ParkedPolls(EventQueues& queues) : queues(queues) {
  queues.onPosted = [this] { WakeParkedPolls(); };
}

ParkedPolls::~ParkedPolls() { queues.onPosted = nullptr; }

bool ParkedPolls::AnswerPoll(const std::string& queueName, http::server::deferred_reply& reply, bool nullWhenEmpty) {
  if (TakenEvent event = queues.TakeEventFromQueue(queueName)) {
    // A client found gone as its answer went out took nothing: the event stays first.
    if (!reply.answer(200, "text/plain", EventText(*event))) {
      queues.PutBack(queueName);
      return false;
    }
  } else if (nullWhenEmpty) {
    reply.answer(200, "text/plain", "null", /*at_stake=*/false);
  } else {
    return false;
  }
  return true;
}

// The poll is parked first even when an event waits: the event then goes out through
// the same answer as a parked poll's, which gives it only to a client still there and
// keeps it first in its queue otherwise.
void ParkedPolls::Park(const std::string& queueName, http::server::reply_deferral& later) {
  // Polls whose connection has ended (answered, or their client went) leave here;
  // asking the others whether they still wait would cost each a look.
  for (auto it = parked.begin(); it != parked.end();) {
    const auto next = std::next(it);
    if (it->reply.expired()) Forget(parked, it);
    it = next;
  }
  if (spare.empty()) spare.emplace_back();
  const Entries::iterator poll = spare.begin();
  parked.splice(parked.end(), spare, poll);
  poll->queueName = queueName;
  // The callbacks hold only this and the entry, small enough to need no allocation.
  ParkedPoll* const p = &*poll;
  poll->reply = later.defer(
      kPollWait, [this, p](http::server::deferred_reply& r) { AnswerPoll(p->queueName, r, true); },
      [this, p](http::server::deferred_reply& r) { AnswerPoll(p->queueName, r, false); });
  if (auto reply = poll->reply.lock(); reply && AnswerPoll(queueName, *reply, false)) Forget(parked, poll);
}

void ParkedPolls::Forget(Entries& from, Entries::iterator poll) {
  poll->reply.reset();
  spare.splice(spare.begin(), from, poll);
}

// A poll whose client's presence is still being learnt is passed over and stays: the
// event goes to the next poll of its queue, or stays first in the queue, and the poll
// looks again once its client is confirmed.
void ParkedPolls::WakeParkedPolls() {
  http::server::answer_batch together;
  for (auto it = parked.begin(); it != parked.end();) {
    const auto next = std::next(it);
    auto reply = it->reply.lock();
    const bool stays = reply && (!reply->waiting() || !AnswerPoll(it->queueName, *reply, false));
    if (!stays) Forget(parked, it);
    it = next;
  }
}

// A poll whose client is still being learnt stays: it is answered once confirmed, or
// at its deadline.
void ParkedPolls::AnswerParkedPolls() {
  http::server::answer_batch together;
  // Taken out first: an answer may run code that parks another poll.
  Entries waiting, staying;
  waiting.splice(waiting.end(), parked);
  for (auto it = waiting.begin(); it != waiting.end();) {
    const auto next = std::next(it);
    auto reply = it->reply.lock();
    if (reply && !reply->waiting()) {
      staying.splice(staying.end(), waiting, it);
    } else {
      if (reply) AnswerPoll(it->queueName, *reply, true);
      Forget(waiting, it);
    }
    it = next;
  }
  parked.splice(parked.begin(), staying);  // older than any parked meanwhile
}

std::size_t ParkedPolls::ParkedPollCount() const {
  std::size_t count = 0;
  for (const ParkedPoll& poll : parked) count += Waiting(poll.reply) ? 1 : 0;
  return count;
}
