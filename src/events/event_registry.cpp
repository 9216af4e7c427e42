#include "events/event_registry.h"

#include <algorithm>
#include <utility>

#include "common/log.h"

void EventRegistry::Post(QueuedEvent event, int64_t now) {
  if (queues_.empty()) {
    log_.Clear();  // reaches nobody
    return;
  }
  log_.Append(std::move(event));
  DropTakenEvents();
  RemoveIdle(now);
}

TakenEvent EventRegistry::Take(const std::string& name, int64_t now) {
  auto it = queues_.find(name);
  if (it == queues_.end()) {
    RemoveIdleUnread(now);  // before making room: an idle queue goes before one in use
    if (queues_.size() >= limits_.queues && !byUse_.empty()) {
      Log("%s: Deleting queue \"%s\" to make room for a new one\n", "TakeEventFromQueue", byUse_.front()->c_str());
      queues_.erase(*byUse_.front());
      byUse_.pop_front();
    }
    it = queues_.emplace(name, Queue{log_.next(), log_.next(), now, {}}).first;
    it->second.use = byUse_.insert(byUse_.end(), &it->first);
    return nullptr;
  }
  Queue& queue = it->second;
  queue.lastActivity = now;
  queue.beforeTake = queue.next;
  byUse_.splice(byUse_.end(), byUse_, queue.use);
  RemoveIdleUnread(now);  // this queue is the most recently used now, and stays

  if (queue.next < log_.first()) {
    const std::string lost = std::to_string(log_.first() - queue.next);
    queue.next = log_.first();
    Log("%s: Queue \"%s\" was full, dropped its %s oldest events\n", "TakeEventFromQueue", name.c_str(),
        lost.c_str());
    auto marker = std::make_shared<QueuedEvent>();
    marker->gameId = gameId_;
    marker->eventName = u"EVENTSLOST";
    marker->param1 = Utf8ToWide(lost);
    return marker;
  }
  if (queue.next == log_.next()) return nullptr;
  return log_.at(queue.next++);
}

void EventRegistry::PutBack(const std::string& name) {
  auto it = queues_.find(name);
  if (it != queues_.end()) it->second.next = it->second.beforeTake;
}

// The least recently taken from come first, so the walk stops at the first queue in
// use. A clock set back (a negative idle time) keeps the queue.
void EventRegistry::RemoveIdle(int64_t now) {
  while (!byUse_.empty()) {
    auto it = queues_.find(*byUse_.front());
    if (!Idle(it->second, now)) break;
    Log("%s: Deleting queue \"%s\" after inactivity", "PostEventToQueue", it->first.c_str());
    byUse_.pop_front();
    queues_.erase(it);
  }
  if (queues_.empty()) log_.Clear();
}

// What a take may remove without a page seeing it: an idle queue that holds nothing
// (nor a count of lost events) would be removed by the next post before it could
// yield anything, and a later take of its name starts empty either way. The walk
// stops at the first queue that must stay, as the post's does, so a take costs
// nothing more than the removals it makes; a queue with events waits for the next post.
void EventRegistry::RemoveIdleUnread(int64_t now) {
  while (!byUse_.empty()) {
    auto it = queues_.find(*byUse_.front());
    if (!Idle(it->second, now) || it->second.next != log_.next()) break;
    Log("%s: Deleting queue \"%s\" after inactivity\n", "TakeEventFromQueue", it->first.c_str());
    byUse_.pop_front();
    queues_.erase(it);
  }
  if (queues_.empty()) log_.Clear();
}

// Events that every queue has taken are let go of once per as many posts as there
// are queues, so that a post costs the same however many queues exist.
void EventRegistry::DropTakenEvents() {
  if (++postsSinceTrim_ < queues_.size()) return;
  postsSinceTrim_ = 0;
  uint64_t oldestNeeded = log_.next();
  for (const auto& entry : queues_) oldestNeeded = std::min(oldestNeeded, entry.second.next);
  log_.DropBefore(oldestNeeded);
}

std::vector<std::string> EventRegistry::names() const {
  std::vector<std::string> result;
  for (const auto& entry : queues_) result.push_back(entry.first);
  return result;
}

std::size_t EventRegistry::pending(const std::string& name) const {
  auto it = queues_.find(name);
  if (it == queues_.end()) return 0;
  const uint64_t next = it->second.next;
  if (next < log_.first()) return 1 + (log_.next() - log_.first());
  return log_.next() - next;
}

void EventRegistry::clear() {
  queues_.clear();
  byUse_.clear();
  log_.Clear();
  postsSinceTrim_ = 0;
}
