// The game link: looks for the game's pipe every 100 ms, learns the game's process id,
// turns what the game writes into events, and tells when the link ends. Each of its
// steps is a handler of the event loop, so each frame's events are posted, and the
// polls waiting for them answered, in the turn that read it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

#include "events/event_queues.h"
#include "gamelink/command_handler.h"
#include "gamelink/game_pipe.h"
#include "gamelink/game_pipe_reader.h"
#include "process/helper_state.h"

class GameLink {
 public:
  // Uses the state's target, event loop, process id and link events.
  GameLink(HelperState& state, EventQueues& queues);
  GameLink(const GameLink&) = delete;
  GameLink& operator=(const GameLink&) = delete;

  // Starts the link on the event loop; it ends by itself when the game goes.
  void Start();
  // From any thread: the link ends soon, wherever it is (the gone event is still
  // posted when the game was up). gameLinkExitedEvent tells when it has.
  void Stop();

 private:
  // The steps. Each returns true when it has left one wait behind (the retry's timer or
  // a read) whose handler runs the next step; false when the link ends.
  bool TryConnect();
  bool Connected();
  bool Got(const boost::system::error_code& error, std::size_t count);
  // Runs one step; when the step leaves nothing to wait for, or throws, the link ends
  // here, so it ends once whichever way it goes.
  template <typename Step>
  bool Guard(Step step);
  // The gone event when the game was up, then Signal.
  void End();
  void PostState(const char* state);
  // The link's end, on every path: the shutdown line, the events, the pipe let go.
  void Signal();

  HelperState& state;
  EventQueues& queues;
  // All below only on the I/O thread.
  bool running = true;
  bool gameUp = false;  // READY was posted
  std::string pipePath;
  std::string executableName;
  GamePipe pipe;
  LoopTimer retry;
  GamePipeReader reader;
  std::optional<kiln::CommandHandler> handler;  // once the game is up
  kiln::ByteVector received;                    // bytes not yet cut into frames
};
