#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One serial device the program can open, with a text for a tool tip.
struct TPortEntry {
    QString Device;      // e.g. /dev/ttyUSB0
    QString Description; // the device path and, for USB, product, maker and serial number
};

// Entry 0 is port number 1.
using TPortMap = std::vector<TPortEntry>;

// The ports from a QUENDAL_PORTS value: device paths or remote port URLs
// (rfc2217://HOST:PORT) separated by ':'. An empty place keeps its number with no device behind
// it.
TPortMap PortMapFromList(const QString &list);

// The serial devices found under a sysfs tty class folder: on-board UARTs that exist, then
// ttyUSB, then ttyACM, then other devices backed by hardware, each group in natural order.
// Device paths are made from `deviceFolder`.
TPortMap PortMapFromSysfs(const QString &ttyClassFolder = QStringLiteral("/sys/class/tty"),
                          const QString &deviceFolder = QStringLiteral("/dev"));

// The ports from the text of a port-map file: line N is port N, a blank line keeps its number
// empty, and a '#' at the start of a line or after a blank starts a comment. A malformed line
// gives nothing and `problem` says which line and why; `fileName` is used in that text.
std::optional<TPortMap> PortMapFromFileText(const QByteArray &text, const QString &fileName,
                                            QString &problem);

// The ports from a port-map file. A missing file gives nothing and no problem; a file that
// cannot be read or is malformed gives nothing and a problem; a file that names no device at all
// also gives nothing and no problem, so the system's devices are used.
std::optional<TPortMap> PortMapFromFile(const QString &path, QString &problem);

// The user's port-map file: $XDG_CONFIG_HOME/quendal/ports (~/.config when it is not set).
QString UserPortMapPath();

// The port map in force, with a message for the user when their port-map file was not used.
struct TPortMapSource {
    TPortMap Map;
    QString Problem;
};

// QUENDAL_PORTS when it is set, else the user's port-map file when it exists and is sound,
// else, when there is no such file or it names no device, the system's serial devices. A file
// that exists but cannot be used never gives way to the system's devices: the map last read from
// it in this process stays in force, or, before any was read, no number has a device; the
// problem says which.
TPortMapSource ReadPortMap();
TPortMap CurrentPortMap();

// A device path's bytes as text and back, without loss: valid UTF-8 is decoded, and each byte
// that is not part of a valid sequence becomes one of the code points U+DC80..U+DCFF, which
// EncodeDevicePath turns back into that byte. (The toolkit's file-name decoding replaces such
// bytes, so a path that is not valid UTF-8 would name another file.)
QString DecodeDevicePath(const QByteArray &bytes);
QByteArray EncodeDevicePath(const QString &path);

// Whether joining the device's group would let a user open a device that refused them: the
// group may read and write it, and the user neither owns it (the owner's bits would apply) nor
// is a member already.
bool GroupWouldGrantAccess(unsigned mode, unsigned owner, unsigned group, unsigned user,
                           const std::vector<unsigned> &userGroups);
// The name of the group to join for a device that refused the user running the program, or an
// empty text when joining a group would not help.
QString GroupGrantingAccess(const QString &device);

// Whether a device stands behind the entry now: its path leads to a character device. An entry
// that is not a path names no local node and counts as present.
bool PortEntryPresent(const TPortEntry &entry);

// The entry for a port number (1 is the first), or nothing when that number has no device.
std::optional<TPortEntry> PortMapEntry(std::uint16_t number);
std::optional<TPortEntry> PortMapEntry(const TPortMap &map, std::uint16_t number);
