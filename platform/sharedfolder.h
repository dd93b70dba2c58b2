#pragma once
// Files in a folder that a group shares.
//
// An administrator gives the users of one shop a data folder of their group: the group may
// write it, and it is set-group-id so that what is made in it belongs to the group. What one
// user's program creates there must stay writable by the next user, whatever the creator's
// umask, and a file moved into the folder must take the folder's group. A folder its group
// may not write is private: what is created in it is left as the umask made it.
#include <string>

namespace veldra::platform {

// Gives a file or folder this program has just created the group rights its folder asks for:
// in a folder its group may write, the folder's group, group read and write (for a folder
// also group search, and set-group-id as its parent has it). Anything else, and anything
// owned by another user, is left alone. False when a needed change of rights failed.
bool shareWithFolderGroup(const std::string &path);
// The same for a file just created and open as `fd` at `path`.
bool shareWithFolderGroup(int fd, const std::string &path);

}   // namespace veldra::platform
