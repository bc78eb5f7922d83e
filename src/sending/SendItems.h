#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

// The file that keeps one slot's send text: folder (ending in '/') + "SendItem" + the decimal
// tag + the decimal slot + ".txt". Tag 0 and slot 1 give "SendItem01.txt".
std::string SendItemFileName(const std::string &folder, int tag, int slot);

// Reads a slot file. Carriage returns, line feeds and carriage return/line feed pairs each
// become one '\n'; every other byte passes unchanged. A missing file is an empty slot and no
// failure; any other failure throws std::runtime_error naming the file and the reason.
std::string ReadSendItemFile(const std::string &fileName);

// The call that writes bytes to a file descriptor, as write(2) does. Tests replace it to make
// a save fail part of the way through.
using TFileWriter = std::function<ssize_t(int fd, const void *data, std::size_t size)>;

// Writes a slot file: each line break of the text ('\n', '\r' or "\r\n") stored as "\r\n", no
// header and no final line break added. The bytes go to a new file beside the old one, reach
// the disk, and only then replace the old file by a rename, so a failure at any point leaves
// the previous text whole. A file the user made read-only is refused, not replaced. Failures
// throw std::runtime_error naming the file and the reason, and leave no temporary file.
void WriteSendItemFile(const std::string &fileName, std::string_view text,
                       const TFileWriter &writer = {});

// The send text of a multi-line text: its lines joined without separators.
std::string JoinSendLines(std::string_view text);
