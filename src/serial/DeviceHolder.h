#pragma once

#include <string>
#include <sys/types.h>

// Who holds a device that could not be taken: "in use by NAME (process PID)" when the system's
// lock table shows a lock on the node, "in use by another program" when it does not tell.
// `fileSystem` and `inode` identify the node (st_dev and st_ino); the folders are parameters so
// that tests can give a lock table of their own.
std::string DeviceHolderText(dev_t fileSystem, ino_t inode,
                             const std::string &locksFile = "/proc/locks",
                             const std::string &processFolder = "/proc");

// The same for a device path; "in use by another program" when the path cannot be looked at.
std::string DeviceHolderText(const std::string &path);
