// Linux: the folder where the game's socket and the single-instance lock live. It must
// be the player's alone, so that nobody else can put a socket or a lock there first,
// nor point either name somewhere else: $XDG_RUNTIME_DIR when set and not empty (the
// session's own folder), else /tmp/tovelwebhelper-<uid>, which is made with mode 0700
// and used only while it is a real folder of this user with that mode.
#pragma once
#include <string>

// False, with the errno that says why, when the folder cannot be made or is not the
// player's own (another owner or mode: EPERM; a link: ELOOP or ENOTDIR).
bool PlayerFolder(std::string& folder, int& error);
