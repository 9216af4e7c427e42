#include "gamelink/generic_gantry_command.h"

#include <utility>

#include "common/log.h"

GenericGantryCommand::GenericGantryCommand(const WideString& gameId, EventQueues& queues)
    : gameId(gameId), queues(queues) {}

void GenericGantryCommand::execute(const std::string& name, const std::string& payload) {
  Log("%s: %s %s\n", "GenericGantryCommand::execute", name.c_str(), payload.c_str());

  QueuedEvent event;
  event.gameId = gameId;
  event.eventName = Utf8ToWide(name);
  WideString* params[] = {&event.param1, &event.param2, &event.param3, &event.param4,
                          &event.param5, &event.param6, &event.param7, &event.param8};
  size_t k = 0;
  ForEachPayloadWord(payload, [&](std::string_view word) {
    if (k < 8) *params[k++] = Utf8ToWide(std::string(word));
  });
  queues.PostEventToQueue(std::move(event));
}
