#include "common/player_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

bool PlayerFolder(std::string& folder, int& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    folder = runtime;
    return true;
  }
  const uid_t uid = geteuid();
  folder = "/tmp/tovelwebhelper-" + std::to_string(uid);
  const bool made = mkdir(folder.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    error = errno;
    return false;
  }
  // Looked at through the folder itself, not its name: what is checked is what is used.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct stat st {};
  bool ours = fstat(fd, &st) == 0 && st.st_uid == uid;
  // The umask may have narrowed a folder just made; it is ours to widen to 0700.
  if (ours && made && (st.st_mode & 07777) != 0700) ours = fchmod(fd, 0700) == 0 && fstat(fd, &st) == 0;
  ours = ours && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700;
  close(fd);
  if (!ours) {
    error = EPERM;
    return false;
  }
  return true;
}
