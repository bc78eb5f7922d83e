#include "DeviceHolder.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

const char *const Unknown = "in use by another program";

// The name the kernel keeps for a process, without its line end; empty when it is gone.
std::string ProcessName(const std::string &processFolder, long pid) {
    std::ifstream comm(processFolder + "/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace

std::string DeviceHolderText(dev_t fileSystem, ino_t inode, const std::string &locksFile,
                             const std::string &processFolder) {
    // Each line: "1: FLOCK  ADVISORY  WRITE 1234 00:05:42 0 EOF", the node given as major and
    // minor of its file system in hexadecimal and the inode number in decimal. Lines with "->"
    // are programs waiting for a lock, not holding it.
    std::ifstream locks(locksFile);
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        if (words.size() < 6 || words[1] == "->") {
            continue;
        }
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long node = 0;
        if (std::sscanf(words[5].c_str(), "%x:%x:%llu", &major, &minor, &node) != 3) {
            continue;
        }
        if (makedev(major, minor) != fileSystem || node != inode) {
            continue;
        }
        long pid = 0;
        try {
            pid = std::stol(words[4]);
        } catch (const std::exception &) {
            continue;
        }
        // Locks on open file descriptions made by fcntl carry no owner (-1).
        if (pid <= 0) {
            continue;
        }
        const std::string name = ProcessName(processFolder, pid);
        if (name.empty()) {
            continue;
        }
        return "in use by " + name + " (process " + std::to_string(pid) + ")";
    }
    return Unknown;
}

std::string DeviceHolderText(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return Unknown;
    }
    return DeviceHolderText(info.st_dev, info.st_ino);
}
