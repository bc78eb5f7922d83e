#include "SendItems.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char *what, const std::string &fileName, int error) {
    throw std::runtime_error(std::string(what) + " \"" + fileName +
                             "\": " + std::system_category().message(error));
}

std::string FolderOf(const std::string &fileName) {
    const auto slash = fileName.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

// Stores every line break as carriage return and line feed, whichever form the text uses.
std::string ToStoredLines(std::string_view text) {
    std::string stored;
    stored.reserve(text.size() + text.size() / 8 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            stored += "\r\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            stored += c;
        }
    }
    return stored;
}

std::string FromStoredLines(std::string_view stored) {
    std::string text;
    text.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const char c = stored[i];
        if (c == '\r') {
            text += '\n';
            if (i + 1 < stored.size() && stored[i + 1] == '\n') {
                ++i;
            }
        } else {
            text += c;
        }
    }
    return text;
}

// A file being written beside its final name. Unless it was moved into place, it is closed
// and removed when this goes out of scope, so a failed save leaves nothing behind.
class TTemporaryFile {
public:
    TTemporaryFile() = default;
    TTemporaryFile(const TTemporaryFile &) = delete;
    TTemporaryFile &operator=(const TTemporaryFile &) = delete;
    ~TTemporaryFile() {
        if (Fd >= 0) {
            ::close(Fd);
        }
        if (!Path.empty()) {
            ::unlink(Path.c_str());
        }
    }

    // Creates a new file next to fileName; returns 0 or the system's error number.
    int Create(const std::string &fileName) {
        std::random_device random;
        char suffix[32];
        int error = EEXIST;
        for (int attempt = 0; attempt < 32 && error == EEXIST; ++attempt) {
            std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(random()));
            const std::string path = fileName + suffix;
            // Mode 0666 lets the user's file-creation mask decide, as for any new file.
            Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (Fd >= 0) {
                Path = path;
                return 0;
            }
            error = errno;
        }
        return error;
    }

    // Closes the file; returns 0 or the system's error number. A close can report a write
    // that failed late (on a network file system, for instance), so it is checked.
    int Close() {
        const int result = ::close(Fd);
        Fd = -1;
        return result == 0 ? 0 : errno;
    }

    // The file now lives under its final name and must stay.
    void Keep() { Path.clear(); }

    int Fd = -1;
    std::string Path;
};

int WriteAll(const TFileWriter &writer, int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = writer ? writer(fd, bytes.data() + done, bytes.size() - done)
                                 : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            // A write that takes nothing and names no error would loop for ever.
            return EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

std::string SendItemFileName(const std::string &folder, int tag, int slot) {
    return folder + "SendItem" + std::to_string(tag) + std::to_string(slot) + ".txt";
}

std::string ReadSendItemFile(const std::string &fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return {};
        }
        Fail("Cannot read the slot file", fileName, errno);
    }
    std::string stored;
    char block[16384];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            Fail("Cannot read the slot file", fileName, error);
        }
        if (n == 0) {
            break;
        }
        stored.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return FromStoredLines(stored);
}

void WriteSendItemFile(const std::string &fileName, std::string_view text,
                       const TFileWriter &writer) {
    static const char *const what = "Cannot save the slot file";

    // A slot file the user replaced by a link is saved where the link points: the rename
    // would otherwise put a plain file in place of the link.
    std::string target = fileName;
    if (struct stat link{}; ::lstat(fileName.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char *resolved = ::realpath(fileName.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }

    // A rename would replace a file the user marked read-only, so ask first; the old file's
    // permissions carry over to the new one.
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists) {
        if (S_ISDIR(old.st_mode)) {
            Fail(what, fileName, EISDIR);
        }
        if (::access(target.c_str(), W_OK) != 0) {
            Fail(what, fileName, errno);
        }
        // The superuser passes every access check, but a file without any write bit was
        // still marked read-only on purpose.
        if ((old.st_mode & 0222) == 0) {
            Fail(what, fileName, EACCES);
        }
    }

    const std::string stored = ToStoredLines(text);
    TTemporaryFile temporary;
    if (const int error = temporary.Create(target); error != 0) {
        Fail(what, fileName, error);
    }
    if (exists && ::fchmod(temporary.Fd, old.st_mode & 07777) != 0) {
        Fail(what, fileName, errno);
    }
    if (const int error = WriteAll(writer, temporary.Fd, stored); error != 0) {
        Fail(what, fileName, error);
    }
    // The bytes must be on the disk before the name points at them, or a crash right after
    // the rename could leave an empty slot file in place of the old one.
    if (::fsync(temporary.Fd) != 0) {
        Fail(what, fileName, errno);
    }
    if (const int error = temporary.Close(); error != 0) {
        Fail(what, fileName, error);
    }
    if (::rename(temporary.Path.c_str(), target.c_str()) != 0) {
        Fail(what, fileName, errno);
    }
    temporary.Keep();

    // Making the rename itself durable is best effort: the new text is already in place and
    // whole, and a folder that cannot be synced is no reason to report the save as failed.
    const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

std::string JoinSendLines(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    for (const char c : text) {
        if (c != '\n' && c != '\r') {
            joined += c;
        }
    }
    return joined;
}
