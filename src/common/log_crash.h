// What keeps the held diagnostic lines when the process crashes: each system's file
// installs its handlers, which write them with the plainest write there is.
#pragma once
#include <cstddef>

// One write to the standard error stream, safe inside a signal handler.
void WriteToStandardError(const char* data, std::size_t size);

// An exception that nobody catches writes the lines first (both systems).
void KeepHeldLinesAtTerminate();
