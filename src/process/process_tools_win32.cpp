/*
 * Looks up running processes by executable name in a Toolhelp snapshot of the whole process list.
 * IsProcessesRunning walks the list and stops at the first entry whose name ProcessNameMatches
 * accepts, writing that entry's id out. IsProcessOfName checks one given id against a name. Each
 * call takes its own snapshot and closes it on every return.
 */
#include <windows.h>
#include <tlhelp32.h>

#include "common/log.h"
#include "process/process_name.h"
#include "process/process_tools.h"

bool IsProcessesRunning(const WideString& executableName, uint32_t& processId) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    Log("%s: Unable to create toolhelp snapshot\n", "IsProcessesRunning");
    return false;
  }
  PROCESSENTRY32W entry;
  ZeroMemory(&entry, sizeof entry);
  // Toolhelp requires dwSize to be set before the first call, or Process32FirstW fails.
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snapshot, &entry)) {
    Log("%s: Process32First failed\n", "IsProcessesRunning");
    CloseHandle(snapshot);
    return false;
  }
  for (;;) {
    if (ProcessNameMatches(reinterpret_cast<const char16_t*>(entry.szExeFile), executableName)) {
      Log("%s: Found match, game is running\n", "IsProcessesRunning");
      CloseHandle(snapshot);
      // processId is written only on a match; every failing path leaves the caller's value
      // unchanged.
      processId = entry.th32ProcessID;
      return true;
    }
    // Each entry is cleared and its dwSize set again before the next call fills it.
    ZeroMemory(&entry, sizeof entry);
    entry.dwSize = sizeof entry;
    if (!Process32NextW(snapshot, &entry)) {
      // also the normal end of the list
      Log("%s: Process32Next failed\n", "IsProcessesRunning");
      CloseHandle(snapshot);
      Log("%s: Found no match, game is not running\n", "IsProcessesRunning");
      return false;
    }
  }
}

bool IsProcessOfName(uint32_t processId, const WideString& executableName) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // A snapshot that cannot be made counts as no match and is not logged.
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry;
  ZeroMemory(&entry, sizeof entry);
  entry.dwSize = sizeof entry;
  bool found = false;
  // The loop ends at the first entry that matches both the id and the name, or at the end of the
  // list.
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    found = entry.th32ProcessID == processId &&
            ProcessNameMatches(reinterpret_cast<const char16_t*>(entry.szExeFile), executableName);
    ZeroMemory(&entry, sizeof entry);
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
  return found;
}
