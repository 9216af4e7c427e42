// One event of the game, as the queues hold it and a poll answers it: the game id,
// the frame's name and the first eight words of its payload.
#pragma once
#include <memory>

#include "common/text.h"

struct QueuedEvent {
  WideString gameId;
  WideString eventName;
  WideString param1, param2, param3, param4, param5, param6, param7, param8;
};

// An event as a take yields it: the one the queues hold, shared rather than copied for
// each queue that takes it.
using TakenEvent = std::shared_ptr<const QueuedEvent>;
