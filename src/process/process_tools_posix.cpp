/*
 * Looks up processes by executable name by walking /proc. Ids are listed in ascending order, and
 * zombies and processes whose name cannot be read are skipped. Each remaining name is built by
 * ProcExecutableName from the exe link, or from cmdline and comm when the link cannot be read, and
 * is then matched with ProcessNameMatches. IsProcessesRunning reports the lowest matching id, and
 * IsProcessOfName checks one id the same way.
 */
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "process/proc_name_posix.h"
#include "process/process_name.h"
#include "process/process_tools.h"

// The process list is /proc.

namespace {
std::vector<uint32_t> ListProcessIds(bool& listed) {
  std::vector<uint32_t> ids;
  DIR* dir = opendir("/proc");
  listed = dir != nullptr;
  if (!dir) return ids;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Only all-digit entries are processes; the digit check also keeps stoul from throwing on
    // names such as self.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ids.push_back(static_cast<uint32_t>(std::stoul(name)));
  }
  closedir(dir);
  // readdir gives no order, so sorting makes the first match the lowest id.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  return line;
}

// Exited but not yet reaped: the state letter after the command name is 'Z'.
bool IsZombie(const std::string& procDir) {
  const std::string stat = ReadFirstLine(procDir + "/stat");
  // The last ')' is used because the command name in parentheses may itself hold ')'. For "1 (a)
  // b) Z 0", close is 7 and stat[9] is 'Z'. A short or empty read fails the size check and counts
  // as not a zombie.
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Empty when the process is gone.
std::string ExecutableName(const std::string& procDir) {
  char target[4096];
  // One byte is kept spare, and since readlink does not end the text with NUL, n gives the length;
  // it fails for gone or inaccessible processes.
  const ssize_t n = readlink((procDir + "/exe").c_str(), target, sizeof target - 1);
  const std::string exeLink = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  if (!exeLink.empty()) return ProcExecutableName(exeLink, std::string(), std::string());
  std::ifstream in(procDir + "/cmdline", std::ios::binary);
  std::string cmdline;
  // Arguments are NUL-separated, so reading up to the first NUL gives the first one.
  std::getline(in, cmdline, '\0');
  return ProcExecutableName(exeLink, cmdline, ReadFirstLine(procDir + "/comm"));
}
}  // namespace

bool IsProcessesRunning(const WideString& executableName, uint32_t& processId) {
  bool listed = false;
  const std::vector<uint32_t> ids = ListProcessIds(listed);
  if (!listed) {
    Log("%s: Unable to create toolhelp snapshot\n", "IsProcessesRunning");
    return false;
  }
  if (ids.empty()) {
    Log("%s: Process32First failed\n", "IsProcessesRunning");
    return false;
  }
  for (uint32_t id : ids) {
    const std::string procDir = "/proc/" + std::to_string(id);
    // This keeps an exited game that has not yet been reaped from counting as running.
    if (IsZombie(procDir)) continue;
    const std::string name = ExecutableName(procDir);
    // Empty when the process went away between the listing and this read.
    if (name.empty()) continue;
    if (ProcessNameMatches(Utf8ToWide(name), executableName)) {
      Log("%s: Found match, game is running\n", "IsProcessesRunning");
      processId = id;
      return true;
    }
  }
  Log("%s: Process32Next failed\n", "IsProcessesRunning");
  Log("%s: Found no match, game is not running\n", "IsProcessesRunning");
  return false;
}

bool IsProcessOfName(uint32_t processId, const WideString& executableName) {
  const std::string procDir = "/proc/" + std::to_string(processId);
  if (IsZombie(procDir)) return false;
  const std::string name = ExecutableName(procDir);
  return !name.empty() && ProcessNameMatches(Utf8ToWide(name), executableName);
}
