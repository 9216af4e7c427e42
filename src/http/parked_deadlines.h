// The deadlines of a server's parked requests, in order, served by one timer: parking
// a request arms no timer of its own, and answering it cancels none. The timer is set
// for the earliest deadline and moved only when it fires or an earlier one comes, so
// requests answered before their deadline cost it nothing.
#pragma once
#include <chrono>
#include <list>
#include <memory>

#include "process/event_loop.h"

namespace http {
namespace server {

class connection;

class parked_deadlines {
 public:
  using clock = std::chrono::steady_clock;
  struct entry {
    clock::time_point when;
    std::weak_ptr<connection> owner;
  };
  using handle = std::list<entry>::iterator;

  explicit parked_deadlines(EventLoop& io);
  ~parked_deadlines();
  parked_deadlines(const parked_deadlines&) = delete;
  parked_deadlines& operator=(const parked_deadlines&) = delete;

  // c is told (deadline_passed) once `when` has passed, unless removed first.
  handle add(clock::time_point when, std::weak_ptr<connection> c);
  void remove(handle h);
  // The server stops: nothing is told any more, and no work of the loop is held.
  void clear();
  std::size_t size() const { return entries.size(); }
  // Each parked request's connection that lives, earliest deadline first, until fn
  // returns false.
  template <typename Fn>
  void for_each_while(Fn fn) const {
    for (const entry& e : entries) {
      const std::shared_ptr<connection> c = e.owner.lock();
      if (c && !fn(*c)) return;
    }
  }

 private:
  void arm(clock::time_point when);
  void fired();

  // The timer's completions reach this only while it lives.
  std::shared_ptr<parked_deadlines*> alive;
  std::list<entry> entries;  // earliest first
  // Entries of removed deadlines, kept for the next ones: parking a request then
  // allocates nothing.
  std::list<entry> spare;
  LoopTimer timer;
  bool armed = false;
  clock::time_point armed_for;
};

}  // namespace server
}  // namespace http
