// Polls of empty queues, parked until an event is posted or their second is up, so
// that a page waiting for events holds no other request. Everything here, the posts
// that wake the polls included, runs on the I/O thread.
#pragma once
#include <chrono>
#include <list>
#include <memory>
#include <string>

#include "events/event_queues.h"
#include "http/deferred_reply.h"

// How long a poll waits for an event before it answers "null".
constexpr std::chrono::milliseconds kPollWait{1000};

class ParkedPolls {
 public:
  // Wakes the parked polls after every post to these queues.
  explicit ParkedPolls(EventQueues& queues);
  ~ParkedPolls();
  ParkedPolls(const ParkedPolls&) = delete;
  ParkedPolls& operator=(const ParkedPolls&) = delete;

  // A poll waits here for the next event of its queue, which may be there already; it
  // is answered through `later`, at once or when an event comes or its second is up.
  void Park(const std::string& queueName, http::server::reply_deferral& later);

  // Every parked poll, oldest first, takes the next event of its queue, if there is one.
  void WakeParkedPolls();

  // Every parked poll answers now, as at its deadline: its next event or "null".
  void AnswerParkedPolls();

  // Polls parked and still waiting.
  std::size_t ParkedPollCount() const;

 private:
  struct ParkedPoll {
    std::string queueName;
    std::weak_ptr<http::server::deferred_reply> reply;
  };
  using Entries = std::list<ParkedPoll>;

  // True when it answered.
  bool AnswerPoll(const std::string& queueName, http::server::deferred_reply& reply, bool nullWhenEmpty);
  // Drops a poll of `from` that can be told nothing more: its connection has ended, or
  // it was answered (an answered request calls back no more).
  void Forget(Entries& from, Entries::iterator poll);

  EventQueues& queues;
  // In the order the polls were parked, so that the longest waiting poll of a queue
  // gets its next event. A poll's callbacks name its entry, so an entry stays where it
  // is until its request can call back no more.
  Entries parked;
  // Entries of forgotten polls, kept for the next ones: parking then allocates nothing.
  Entries spare;
};
