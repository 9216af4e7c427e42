// The command that runs for every frame of the game: the frame becomes an event
// (game id, frame name, the first eight words of the payload) posted to every queue.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/text.h"
#include "gamelink/gantry_command.h"
#include "events/event_queues.h"

class GenericGantryCommand : public kiln::GantryCommand {
 public:
  GenericGantryCommand(const WideString& gameId, EventQueues& queues);
  void execute(const std::string& name, const std::string& payload) override;

 private:
  WideString gameId;
  EventQueues& queues;
};

// Calls `word` with each of the payload's words in order, views into the payload:
// only the space separates, runs of spaces count as one, and leading or trailing
// spaces give no word; an empty payload is one empty word.
template <typename WordFn>
void ForEachPayloadWord(std::string_view payload, WordFn word) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t space = payload.find(' ', at);
    if (space != at) word(payload.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
    if (space == std::string_view::npos) return;
    at = payload.find_first_not_of(' ', space);
    if (at == std::string_view::npos) return;
  }
}
