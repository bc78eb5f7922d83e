/*
 * Checks how a port number is turned into a device, from a colon-separated list, from a sysfs tree
 * and from the QUENDAL_PORTS environment variable. The list and environment tests ask PortMapEntry
 * for one number and look at the optional it returns. The sysfs tests build a small tree in a
 * temporary directory and read the whole map from it, once for its order and once for its
 * descriptions.
 */
#include "PortMap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(PortMap, ListKeepsNumbersAndEmptyPlaces) {
    struct Case {
        const char *name;
        const char *list;
        std::uint16_t number;
        const char *device; // nullptr: no device for that number
    };
    const Case cases[] = {
        {"first of two", "/dev/pts/3:/dev/pts/4", 1, "/dev/pts/3"},
        {"second of two", "/dev/pts/3:/dev/pts/4", 2, "/dev/pts/4"},
        {"past the end", "/dev/pts/3:/dev/pts/4", 3, nullptr},
        {"number 0", "/dev/pts/3", 0, nullptr},
        {"empty place keeps numbering", "/dev/a::/dev/c", 3, "/dev/c"},
        {"empty place has no device", "/dev/a::/dev/c", 2, nullptr},
        {"empty list", "", 1, nullptr},
        {"URL between devices", "/dev/a:rfc2217://lab-pi:3001:/dev/c", 2, "rfc2217://lab-pi:3001"},
        {"device after a URL keeps its number", "/dev/a:rfc2217://lab-pi:3001:/dev/c", 3, "/dev/c"},
        {"IPv4 URL last", "rfc2217://127.0.0.1:2000", 1, "rfc2217://127.0.0.1:2000"},
        {"IPv6 URL in brackets", "rfc2217://[::1]:3001:/dev/b", 1, "rfc2217://[::1]:3001"},
        {"device after an IPv6 URL", "rfc2217://[fe80::1]:3001:/dev/b", 2, "/dev/b"},
        {"scheme in capitals", "RFC2217://host:7:/dev/b", 1, "RFC2217://host:7"},
        {"URL without a port runs to the next separator", "rfc2217://host:/dev/b", 1,
         "rfc2217://host"},
        {"junk after a port number stays with the URL", "rfc2217://host:12x:/dev/b", 1,
         "rfc2217://host:12x"},
        {"two URLs", "rfc2217://a:1:rfc2217://[::1]:2", 2, "rfc2217://[::1]:2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto entry = PortMapEntry(PortMapFromList(QString::fromLatin1(c.list)), c.number);
        if (c.device == nullptr) {
            EXPECT_FALSE(entry.has_value());
        } else {
            ASSERT_TRUE(entry.has_value());
            EXPECT_EQ(entry->Device, QString::fromLatin1(c.device));
            EXPECT_TRUE(entry->Description.contains(entry->Device));
        }
    }
}

// Builds a small copy of the sysfs tty class: UARTs with and without hardware, USB serial
// adapters with their product data, a modem, another hardware tty and virtual terminals.
class FakeSysfs : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        // ttyS10 tells natural order from text order, which would put it before ttyS2.
        for (const char *uart : {"ttyS0", "ttyS1", "ttyS2", "ttyS10"}) {
            Device(uart, QStringLiteral("devices/platform/serial8250/tty/") + uart);
        }
        WriteFile("class/tty/ttyS0/type", "4\n");
        WriteFile("class/tty/ttyS1/type", "0\n"); // no UART behind it
        WriteFile("class/tty/ttyS2/type", "4\n");
        WriteFile("class/tty/ttyS10/type", "4\n");

        // The product files sit in the USB device's directory, two levels above the link target of
        // ttyUSB10. For ttyACM0 below they are one level above, so they have to be found at either
        // distance.
        WriteFile("devices/usb1/1-1/idVendor", "0403\n");
        WriteFile("devices/usb1/1-1/product", "FT232R USB UART\n");
        WriteFile("devices/usb1/1-1/manufacturer", "FTDI\n");
        WriteFile("devices/usb1/1-1/serial", "A600XYZ\n");
        Device("ttyUSB10", "devices/usb1/1-1/1-1:1.0/ttyUSB10");
        WriteFile("devices/usb1/1-3/idVendor", "067b\n");
        Device("ttyUSB2", "devices/usb1/1-3/1-3:1.0/ttyUSB2");

        WriteFile("devices/usb1/1-2/idVendor", "2341\n");
        WriteFile("devices/usb1/1-2/product", "Uno\n");
        Device("ttyACM0", "devices/usb1/1-2/1-2:1.0");

        // ttyAMA0 has a device link but no type file and is still listed; tty0 and ptmx have no
        // device link and are not.
        Device("ttyAMA0", "devices/platform/uart-pl011");
        m_dir.mkpath(QStringLiteral("class/tty/tty0"));
        m_dir.mkpath(QStringLiteral("class/tty/ptmx"));
    }

    void WriteFile(const QString &path, const QByteArray &text) {
        m_dir.mkpath(QFileInfo(m_dir.filePath(path)).path());
        QFile file(m_dir.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Gives the tty a class directory with a "device" link to its hardware, as sysfs does. The
    // target is created first, so the link does not dangle.
    void Device(const QString &name, const QString &target) {
        m_dir.mkpath(target);
        m_dir.mkpath(QStringLiteral("class/tty/") + name);
        ASSERT_TRUE(QFile::link(m_dir.filePath(target),
                                m_dir.filePath(QStringLiteral("class/tty/%1/device").arg(name))));
    }

    // m_dir is initialised from m_root, so m_root has to be declared first; its destructor removes
    // the tree.
    QTemporaryDir m_root;
    QDir m_dir{m_root.path()};
};

TEST_F(FakeSysfs, OrdersGroupsNaturallyAndSkipsAbsentUarts) {
    const TPortMap map =
        PortMapFromSysfs(m_dir.filePath(QStringLiteral("class/tty")), QStringLiteral("/dev"));
    QStringList devices;
    for (const TPortEntry &entry : map) {
        devices << entry.Device;
    }
    // One joined string checks order, presence and absence at once: ttyS1 is missing, and ttyUSB2
    // precedes ttyUSB10 although it was created later.
    EXPECT_EQ(devices.join(' ').toStdString(),
              "/dev/ttyS0 /dev/ttyS2 /dev/ttyS10 /dev/ttyUSB2 /dev/ttyUSB10 /dev/ttyACM0 "
              "/dev/ttyAMA0");
}

TEST_F(FakeSysfs, DescribesUsbDevicesForTheToolTip) {
    const TPortMap map =
        PortMapFromSysfs(m_dir.filePath(QStringLiteral("class/tty")), QStringLiteral("/dev"));
    auto description = [&](const QString &device) {
        for (const TPortEntry &entry : map) {
            if (entry.Device == device) {
                return entry.Description;
            }
        }
        return QStringLiteral("<missing>");
    };
    struct Case {
        const char *name;
        const char *device;
        const char *expected;
    };
    const Case cases[] = {
        {"USB adapter with full data", "/dev/ttyUSB10",
         "/dev/ttyUSB10: FT232R USB UART, made by FTDI, serial number A600XYZ"},
        {"USB adapter without strings", "/dev/ttyUSB2", "/dev/ttyUSB2"},
        {"modem on an interface", "/dev/ttyACM0", "/dev/ttyACM0: Uno"},
        {"on-board UART", "/dev/ttyS0", "/dev/ttyS0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(description(QString::fromLatin1(c.device)), QString::fromLatin1(c.expected));
    }
}

TEST(PortMap, EnvironmentListComesFirst) {
    // qgetenv gives an empty array for an unset variable as well as for an empty one, so whether
    // it was set is kept apart.
    const QByteArray old = qgetenv("QUENDAL_PORTS");
    const bool had = qEnvironmentVariableIsSet("QUENDAL_PORTS");
    qputenv("QUENDAL_PORTS", "/dev/pts/90:/dev/pts/91");
    const auto entry = PortMapEntry(2);
    qputenv("QUENDAL_PORTS", "");
    const auto none = PortMapEntry(1);
    // The environment is put back before the asserts, because a failing ASSERT_TRUE returns at
    // once and would leave the changed value to later tests in the process.
    if (had) {
        qputenv("QUENDAL_PORTS", old);
    } else {
        qunsetenv("QUENDAL_PORTS");
    }
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->Device, QStringLiteral("/dev/pts/91"));
    EXPECT_FALSE(none.has_value()) << "a set but empty list means no ports, not the system's";
}

} // namespace
