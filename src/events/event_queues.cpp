#include "events/event_queues.h"

#include <utility>

#include "common/log.h"
#include "events/wall_clock.h"

void EventQueues::PostEventToQueue(QueuedEvent event) {
  Log("%s: Posting event %s\n", "PostEventToQueue", WideToUtf8(event.eventName).c_str());
  Post(std::move(event), WallClockSeconds());
  if (onPosted) onPosted();
}

TakenEvent EventQueues::TakeEventFromQueue(const std::string& queueName) {
  return Take(queueName, WallClockSeconds());
}
