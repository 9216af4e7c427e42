// The player's own folder when $XDG_RUNTIME_DIR is not there: made 0700, and refused
// whenever someone else could have a hand in it. Runs in a /tmp of its own.
#include "common/player_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

namespace {
class PlayerFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_RUNTIME_DIR");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    unsetenv("XDG_RUNTIME_DIR");
    Clear();
  }
  void TearDown() override {
    Clear();
    if (hadOld_) setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
  }
  void Clear() {
    unlink(folder_.c_str());
    chmod(folder_.c_str(), 0700);
    rmdir(folder_.c_str());
    rmdir(elsewhere_.c_str());
  }

  const std::string folder_ = "/tmp/tovelwebhelper-" + std::to_string(geteuid());
  const std::string elsewhere_ = "/tmp/tovel-elsewhere";
  std::string old_;
  bool hadOld_ = false;
};

TEST_F(PlayerFolderTest, MadeForThePlayerAloneWhateverTheUmask) {
  const mode_t old = umask(0277);  // would leave the new folder at 0500
  std::string folder;
  int error = 0;
  const bool had = PlayerFolder(folder, error);
  umask(old);
  ASSERT_TRUE(had) << error;
  EXPECT_EQ(folder, folder_);
  struct stat st {};
  ASSERT_EQ(lstat(folder_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  // and found again as it is
  EXPECT_TRUE(PlayerFolder(folder, error));
}

TEST_F(PlayerFolderTest, RefusedWhenSomeoneElseCouldHaveAHandInIt) {
  struct Case {
    const char* what;
    std::function<bool()> plant;  // as another user would, before the helper starts
    bool needsRoot;
  } cases[] = {
      {"a folder that others may write", [&] { return mkdir(folder_.c_str(), 0777) == 0 && chmod(folder_.c_str(), 0777) == 0; }, false},
      {"a folder of another user", [&] { return mkdir(folder_.c_str(), 0700) == 0 && chown(folder_.c_str(), 65534, 65534) == 0; }, true},
      {"a link to a folder", [&] { return mkdir(elsewhere_.c_str(), 0700) == 0 && symlink(elsewhere_.c_str(), folder_.c_str()) == 0; }, false},
      {"a file", [&] { const int fd = creat(folder_.c_str(), 0600); return fd >= 0 && close(fd) == 0; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    if (c.needsRoot && geteuid() != 0) continue;
    ASSERT_TRUE(c.plant());
    std::string folder;
    int error = 0;
    EXPECT_FALSE(PlayerFolder(folder, error));
    EXPECT_TRUE(error == EPERM || error == ELOOP || error == ENOTDIR) << error;
  }
}

TEST_F(PlayerFolderTest, TheSessionsFolderWhenThereIsOne) {
  std::string folder;
  int error = 0;
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  ASSERT_TRUE(PlayerFolder(folder, error));
  EXPECT_EQ(folder, "/run/user/4242");
  setenv("XDG_RUNTIME_DIR", "", 1);  // empty: as if unset
  ASSERT_TRUE(PlayerFolder(folder, error));
  EXPECT_EQ(folder, folder_);
  unsetenv("XDG_RUNTIME_DIR");
}
}  // namespace
