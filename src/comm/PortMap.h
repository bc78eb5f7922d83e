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

// QUENDAL_PORTS when it is set, otherwise the system's serial devices.
TPortMap CurrentPortMap();

// The entry for a port number (1 is the first), or nothing when that number has no device.
std::optional<TPortEntry> PortMapEntry(std::uint16_t number);
std::optional<TPortEntry> PortMapEntry(const TPortMap &map, std::uint16_t number);
