// Looking for the game process by executable name, and terminating it.
#pragma once
#include <cstdint>

#include "common/text.h"
#include "process/game_process.h"

// True when a process with this executable name runs (ASCII letters compared without
// case, whole name only); its id, the first one the system lists, goes to processId.
bool IsProcessesRunning(const WideString& executableName, uint32_t& processId);

// Whether the process with this id runs under this executable name (the same match),
// without a line.
bool IsProcessOfName(uint32_t processId, const WideString& executableName);

// Terminates the game, whose id the game link learnt, through the process it opened
// then. False when there is none (0), it could not be opened, has ended since (told as
// an open of its id would tell it), or cannot be terminated.
bool KillChildProcess(uint32_t pid, const GameProcess& game);
