#include "PortMap.h"
#include "OpenNow.h"
#include "PtyPair.h"
#include "Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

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
        for (const char *uart : {"ttyS0", "ttyS1", "ttyS2", "ttyS10"}) {
            Device(uart, QStringLiteral("devices/platform/serial8250/tty/") + uart);
        }
        WriteFile("class/tty/ttyS0/type", "4\n");
        WriteFile("class/tty/ttyS1/type", "0\n"); // no UART behind it
        WriteFile("class/tty/ttyS2/type", "4\n");
        WriteFile("class/tty/ttyS10/type", "4\n");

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

    void Device(const QString &name, const QString &target) {
        m_dir.mkpath(target);
        m_dir.mkpath(QStringLiteral("class/tty/") + name);
        ASSERT_TRUE(QFile::link(m_dir.filePath(target),
                                m_dir.filePath(QStringLiteral("class/tty/%1/device").arg(name))));
    }

    QTemporaryDir m_root;
    QDir m_dir{m_root.path()};
};

TEST(DevicePath, BytesSurviveTheTextAndBack) {
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"plain", "/dev/ttyUSB0"},
        {"valid UTF-8", "/dev/serial/by-id/usb-\xC3\xA9t\xC3\xA9"},
        {"a Latin-1 byte", "/tmp/modem-\xE9t\xE9"},
        {"a lone continuation byte and a cut sequence", "/tmp/\x80x\xE2\x82"},
        {"an overlong slash", "/tmp/\xC0\xAF"},
        {"an encoded surrogate", "/tmp/\xED\xA0\x80"},
        {"four-byte UTF-8", "/tmp/\xF0\x9F\x93\x9F"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeDevicePath(DecodeDevicePath(c.bytes)), c.bytes);
    }
    EXPECT_EQ(DecodeDevicePath("/dev/\xC3\xA9"), QString::fromUtf8("/dev/\xC3\xA9"));
}

TEST(GroupHint, OnlyWhenTheGroupWouldLetTheUserIn) {
    struct Case {
        const char *name;
        unsigned mode, owner, group;
        std::vector<unsigned> userGroups;
        bool hint;
    };
    const unsigned user = 1000;
    const Case cases[] = {
        {"a dialout device the user is not in", 0660, 0, 20, {1000}, true},
        {"already a member", 0660, 0, 20, {1000, 20}, false},
        {"mode 000, owned by the user", 0000, 1000, 1000, {1000}, false},
        {"owned by the user, group may use it", 0060, 1000, 20, {1000}, false},
        {"the group may only read", 0640, 0, 20, {1000}, false},
        {"no group bits", 0600, 0, 0, {1000}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GroupWouldGrantAccess(c.mode, c.owner, c.group, user, c.userGroups), c.hint);
    }
}

TEST_F(FakeSysfs, OrdersGroupsNaturallyAndSkipsAbsentUarts) {
    const TPortMap map =
        PortMapFromSysfs(m_dir.filePath(QStringLiteral("class/tty")), QStringLiteral("/dev"));
    QStringList devices;
    for (const TPortEntry &entry : map) {
        devices << entry.Device;
    }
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
    const QByteArray old = qgetenv("QUENDAL_PORTS");
    const bool had = qEnvironmentVariableIsSet("QUENDAL_PORTS");
    qputenv("QUENDAL_PORTS", "/dev/pts/90:/dev/pts/91");
    const auto entry = PortMapEntry(2);
    qputenv("QUENDAL_PORTS", "");
    const auto none = PortMapEntry(1);
    if (had) {
        qputenv("QUENDAL_PORTS", old);
    } else {
        qunsetenv("QUENDAL_PORTS");
    }
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->Device, QStringLiteral("/dev/pts/91"));
    EXPECT_FALSE(none.has_value()) << "a set but empty list means no ports, not the system's";
}

// Sets an environment variable (or removes it, for nullptr) for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value) {
            qputenv(name, value);
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// The devices of a map, one word each, "-" for an empty number.
std::string Devices(const TPortMap &map) {
    QStringList devices;
    for (const TPortEntry &entry : map) {
        devices << (entry.Device.isEmpty() ? QStringLiteral("-") : entry.Device);
    }
    return devices.join(' ').toStdString();
}

TEST(PortMapFile, LinesAreNumbersWithBlanksAndComments) {
    struct Case {
        const char *name;
        std::string text;
        const char *devices; // nullptr: the file gives no map
        const char *problem; // part of the message, nullptr: no message
    };
    const Case cases[] = {
        {"one a line", "/dev/ttyUSB0\n/dev/ttyS0\n", "/dev/ttyUSB0 /dev/ttyS0", nullptr},
        {"no last line end", "/dev/ttyUSB0\n/dev/ttyS0", "/dev/ttyUSB0 /dev/ttyS0", nullptr},
        {"blank line keeps its number", "/dev/a\n\n/dev/c\n", "/dev/a - /dev/c", nullptr},
        {"blanks and tabs around", "  /dev/a\t\n\t \n /dev/c \r\n", "/dev/a - /dev/c", nullptr},
        {"comment line keeps its number", "# bench\n/dev/b\n", "- /dev/b", nullptr},
        {"comment after an entry", "/dev/a  # the board\n/dev/b\t#modem\n", "/dev/a /dev/b",
         nullptr},
        {"# inside a path", "/dev/odd#name\n", "/dev/odd#name", nullptr},
        {"by-id link", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0\n",
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0", nullptr},
        {"remote port", "rfc2217://[::1]:3001 # rack\n", "rfc2217://[::1]:3001", nullptr},
        {"blanks after the last device", "/dev/a\n\n\n# end\n", "/dev/a", nullptr},
        {"empty file", "", nullptr, nullptr},
        {"only comments", "# nothing yet\n\n", nullptr, nullptr},
        {"relative name", "/dev/a\nttyUSB0\n", nullptr, "line 2 holds \"ttyUSB0\""},
        {"windows name", "COM3\n", nullptr, "line 1 holds \"COM3\""},
        {"two on a line", "/dev/a /dev/b\n", nullptr, "line 1 holds \"/dev/a /dev/b\""},
        {"port 25 is the last", "/dev/a" + std::string(24, '\n') + "/dev/y\n",
         "/dev/a - - - - - - - - - - - - - - - - - - - - - - - /dev/y", nullptr},
        {"past port 25", "/dev/a" + std::string(25, '\n') + "/dev/z\n", nullptr,
         "line 26 names /dev/z, but port numbers end at 25"},
        {"zero byte", std::string("/dev/a\0b\n", 9), nullptr, "line 1 holds a zero byte"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString problem = QStringLiteral("left over");
        const auto map = PortMapFromFileText(QByteArray::fromStdString(c.text),
                                             QStringLiteral("ports"), problem);
        if (c.devices == nullptr) {
            EXPECT_FALSE(map.has_value());
        } else {
            ASSERT_TRUE(map.has_value());
            EXPECT_EQ(Devices(*map), c.devices);
        }
        if (c.problem == nullptr) {
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        } else {
            EXPECT_TRUE(problem.contains(QString::fromLatin1(c.problem))) << problem.toStdString();
            EXPECT_TRUE(problem.contains(QStringLiteral("The port map file ports was not used")));
        }
    }
}

// A port-map file in a temporary configuration folder, and no QUENDAL_PORTS.
class PortMapConfig : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_config.isValid()); }

    QString FilePath() const { return m_config.filePath(QStringLiteral("quendal/ports")); }
    void Write(const QByteArray &text) {
        QDir().mkpath(m_config.filePath(QStringLiteral("quendal")));
        QFile file(FilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QTemporaryDir m_config;
    ScopedEnv m_home{"XDG_CONFIG_HOME", m_config.path().toLocal8Bit().constData()};
    ScopedEnv m_list{"QUENDAL_PORTS", nullptr};
};

TEST_F(PortMapConfig, FileInTheConfigurationFolderGivesTheMap) {
    EXPECT_EQ(UserPortMapPath(), FilePath());
    Write("/dev/pts/90\n\n/dev/pts/92 # modem\n");
    const TPortMapSource source = ReadPortMap();
    EXPECT_EQ(Devices(source.Map), "/dev/pts/90 - /dev/pts/92");
    EXPECT_TRUE(source.Problem.isEmpty());
    ASSERT_TRUE(PortMapEntry(3).has_value());
    EXPECT_EQ(PortMapEntry(3)->Device, QStringLiteral("/dev/pts/92"));
    EXPECT_FALSE(PortMapEntry(2).has_value());
}

TEST_F(PortMapConfig, QuendalPortsWinsOverTheFile) {
    Write("/dev/pts/90\n");
    ScopedEnv list("QUENDAL_PORTS", "/dev/pts/80:/dev/pts/81");
    const TPortMapSource source = ReadPortMap();
    EXPECT_EQ(Devices(source.Map), "/dev/pts/80 /dev/pts/81");
    EXPECT_TRUE(source.Problem.isEmpty());
}

// What a map in force after an unusable file says about itself.
const QString NoDeviceYet = QStringLiteral("No port number leads to a device until it is fixed.");
const QString KeptDevices =
    QStringLiteral("The ports keep the devices it named when it was last read.");

TEST_F(PortMapConfig, OnlyAMissingOrEmptyFileLeavesTheSystemsDevices) {
    const std::string system = Devices(PortMapFromSysfs());
    struct Case {
        const char *name;
        std::function<void()> make;
        const char *problem; // part of the message; nullptr: the system's devices, no message
    };
    const Case cases[] = {
        {"missing file", [] {}, nullptr},
        {"missing folder", [this] { QDir(m_config.path()).rmdir(QStringLiteral("quendal")); },
         nullptr},
        {"no device named", [this] { Write("# the bench, later\n\n"); }, nullptr},
        {"malformed line", [this] { Write("/dev/ttyUSB0\nttyUSB1\n"); },
         "line 2 holds \"ttyUSB1\""},
        {"a FIFO",
         [this] {
             QDir().mkpath(m_config.filePath(QStringLiteral("quendal")));
             ASSERT_EQ(::mkfifo(QFile::encodeName(FilePath()).constData(), 0600), 0);
         },
         "is not a plain file"},
        {"too large", [this] { Write(QByteArray(100 * 1024, '\n')); },
         "more than a port map needs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(FilePath());
        c.make();
        const TPortMapSource source = ReadPortMap();
        if (c.problem == nullptr) {
            EXPECT_EQ(Devices(source.Map), system);
            EXPECT_TRUE(source.Problem.isEmpty()) << source.Problem.toStdString();
        } else {
            // No map was read from the file yet, so no number may lead anywhere.
            EXPECT_EQ(Devices(source.Map), "");
            EXPECT_TRUE(source.Problem.contains(FilePath())) << source.Problem.toStdString();
            EXPECT_TRUE(source.Problem.contains(QString::fromLatin1(c.problem)))
                << source.Problem.toStdString();
            EXPECT_TRUE(source.Problem.endsWith(NoDeviceYet)) << source.Problem.toStdString();
        }
    }
}

TEST_F(PortMapConfig, AFileThatCannotBeReadKeepsTheMapLastReadFromIt) {
    if (RerunUnprivileged()) {
        return;
    }
    auto readable = [this](bool yes) {
        ASSERT_TRUE(
            QFile::setPermissions(FilePath(), yes ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  : QFileDevice::WriteOwner));
    };
    Write("/dev/ttyUSB0\n");
    readable(false);
    TPortMapSource source = ReadPortMap();
    EXPECT_EQ(Devices(source.Map), "") << "nothing was read from the file yet";
    EXPECT_TRUE(source.Problem.contains(FilePath())) << source.Problem.toStdString();
    EXPECT_TRUE(source.Problem.contains(QStringLiteral("cannot be read")))
        << source.Problem.toStdString();
    EXPECT_TRUE(source.Problem.endsWith(NoDeviceYet)) << source.Problem.toStdString();

    readable(true);
    EXPECT_EQ(Devices(ReadPortMap().Map), "/dev/ttyUSB0");
    readable(false);
    source = ReadPortMap();
    EXPECT_EQ(Devices(source.Map), "/dev/ttyUSB0");
    EXPECT_TRUE(source.Problem.contains(QStringLiteral("cannot be read")))
        << source.Problem.toStdString();
    EXPECT_TRUE(source.Problem.endsWith(KeptDevices)) << source.Problem.toStdString();
}

TEST_F(PortMapConfig, AnOpenPortKeepsItsDeviceWhenTheFileTurnsMalformed) {
    PtyPair board;
    PtyPair modem;
    const QByteArray boardPath = QByteArray::fromStdString(board.devicePath());
    const QByteArray modemPath = QByteArray::fromStdString(modem.devicePath());
    Write(boardPath + "\n");
    TComPort port;
    port.SetComNumber(1);
    OpenNow(port);
    ASSERT_EQ(port.DeviceName(), QString::fromLatin1(boardPath));

    struct Step {
        const char *name;
        QByteArray text;
        const char *problem; // part of the message; nullptr: the file is sound
        QByteArray device;   // port 1 afterwards
    };
    const Step steps[] = {
        {"a line turns malformed", boardPath + "\nttyUSB1\n", "line 2 holds \"ttyUSB1\"",
         boardPath},
        {"another bad line", "COM3\n", "line 1 holds \"COM3\"", boardPath},
        {"a sound edit takes effect", modemPath + "\n", nullptr, modemPath},
        {"and is what is kept next", modemPath + "\n/dev/a /dev/b\n", "line 2 holds", modemPath},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        Write(step.text);
        const TPortMapSource source = ReadPortMap();
        // Checked before the port opens again: a map that moved the number would open another
        // device, possibly one of the machine's own UARTs.
        ASSERT_FALSE(source.Map.empty());
        ASSERT_EQ(source.Map[0].Device, QString::fromLatin1(step.device));
        if (step.problem == nullptr) {
            EXPECT_TRUE(source.Problem.isEmpty()) << source.Problem.toStdString();
        } else {
            EXPECT_TRUE(source.Problem.contains(QString::fromLatin1(step.problem)))
                << source.Problem.toStdString();
            EXPECT_TRUE(source.Problem.endsWith(KeptDevices)) << source.Problem.toStdString();
        }
        // Opening the port again, as the port dialog does when it comes up, takes the device
        // the map keeps.
        port.SetOpen(false);
        OpenNow(port);
        EXPECT_EQ(port.DeviceName(), QString::fromLatin1(step.device));
    }
}

} // namespace
