/*
 * Checks how a serial device is told apart from others and how its return after unplugging is
 * noticed. The fixture builds a small device tree in a temporary folder, with pseudo-terminals as
 * the devices and symbolic links leading to them, and hands those folders to IdentifyDevice. The
 * resulting target path is what TPortReturnWatch then waits for. The watch reports through the
 * MayBeBack signal, so the tests keep an event loop running while they count signals.
 */
#include "PortReturn.h"
#include "PortTestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs for the full time and cannot end early, which suits tests that must show a signal does not
// come or comes only so often. A plain sleep would not do, as timers and file watchers are served
// only while the loop runs.
void RunEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A sysfs tty class and a by-id folder of the test's own, for two pseudo-terminals standing in
// for USB adapters: `serialPty` has a USB serial number, `plainPty` has none.
class FakeUsbAdapters : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        Adapter(serialPty, "1-1", "A600XYZ");
        Adapter(plainPty, "1-2", nullptr);
        m_dir.mkpath(QStringLiteral("by-id"));
        ById("usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0", serialPty);
        ById("usb-1a86_USB_Serial-if00-port0", plainPty);
    }

    // For "1-1" this makes devices/usb1/1-1 with the attribute files and points
    // class/tty/<name>/device at devices/usb1/1-1/1-1:1.0/tty, so the serial number lies above the
    // folder the link leads to. A null `serial` leaves the file out altogether instead of writing
    // an empty one.
    void Adapter(const PtyPair &pty, const char *usb, const char *serial) {
        const QString usbFolder = QStringLiteral("devices/usb1/%1").arg(usb);
        m_dir.mkpath(usbFolder + QStringLiteral("/%1:1.0/tty").arg(usb));
        Write(usbFolder + QStringLiteral("/idVendor"), "0403\n");
        if (serial) {
            Write(usbFolder + QStringLiteral("/serial"), QByteArray(serial) + "\n");
        }
        // Only the last part of the path names the tty entry: /dev/pts/5 would become class/tty/5.
        const QString name = QFileInfo(QString::fromStdString(pty.devicePath())).fileName();
        m_dir.mkpath(QStringLiteral("class/tty/") + name);
        ASSERT_TRUE(QFile::link(m_dir.filePath(usbFolder + QStringLiteral("/%1:1.0/tty").arg(usb)),
                                m_dir.filePath(QStringLiteral("class/tty/%1/device").arg(name))));
    }

    void ById(const QString &name, const PtyPair &pty) {
        // QFile::link takes the existing path first and the new link second. It fails when the
        // link name is already taken, so a test must remove a link before making it again.
        ASSERT_TRUE(QFile::link(QString::fromStdString(pty.devicePath()), ByIdPath(name)));
    }

    void Write(const QString &path, const QByteArray &text) {
        QFile file(m_dir.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QString ByIdPath(const QString &name) const {
        return m_dir.filePath(QStringLiteral("by-id/") + name);
    }

    TDeviceIdentity Identify(const QString &entry) const {
        return IdentifyDevice(entry, m_dir.filePath(QStringLiteral("by-id")),
                              m_dir.filePath(QStringLiteral("class/tty")));
    }

    PtyPair serialPty;
    PtyPair plainPty;
    QTemporaryDir m_root;
    // Built from m_root's path, so it must stay declared after m_root.
    QDir m_dir{m_root.path()};
};

TEST_F(FakeUsbAdapters, TheSerialNumberIdentifiesTheDeviceElseItsPath) {
    const QString serialDevice = QString::fromStdString(serialPty.devicePath());
    const QString plainDevice = QString::fromStdString(plainPty.devicePath());
    const QString serialLink = ByIdPath("usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0");
    struct Case {
        const char *name;
        QString entry;
        QString target;
        QString openPath;
    };
    // Both adapters have a by-id link, but only the one with a serial number gets it as its
    // target; the other keeps its device path. OpenPath() is the device itself even when the entry
    // was the link. Missing paths and remote ports come through unchanged.
    const Case cases[] = {
        {"adapter with a serial number", serialDevice, serialLink, serialDevice},
        {"entry that is the by-id link", serialLink, serialLink, serialDevice},
        {"adapter without a serial number", plainDevice, plainDevice, plainDevice},
        {"path with nothing behind it", QStringLiteral("/nonexistent/ttyUSB7"),
         QStringLiteral("/nonexistent/ttyUSB7"), QStringLiteral("/nonexistent/ttyUSB7")},
        {"remote port", QStringLiteral("rfc2217://localhost:3001"),
         QStringLiteral("rfc2217://localhost:3001"), QStringLiteral("rfc2217://localhost:3001")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TDeviceIdentity identity = Identify(c.entry);
        EXPECT_EQ(identity.Entry, c.entry);
        EXPECT_EQ(identity.Target(), c.target);
        EXPECT_EQ(identity.OpenPath(), c.openPath);
    }
}

// The adapter with the serial number is pulled (its by-id link and node go); meanwhile another
// adapter appears, even at the pulled one's old name; only the same adapter's return counts.
TEST_F(FakeUsbAdapters, OnlyTheSameAdaptersReturnIsReported) {
    // Must come before the link is removed, because the by-id target is found through the link
    // while it exists.
    const TDeviceIdentity identity = Identify(QString::fromStdString(serialPty.devicePath()));
    const QString link = identity.Target();
    ASSERT_TRUE(QFile::remove(link));
    // udev removes the by-id folder with its last link.
    ASSERT_TRUE(QFile::remove(ByIdPath("usb-1a86_USB_Serial-if00-port0")));
    // rmdir takes only an empty folder, so both links have to be gone first. The watch therefore
    // starts with even the parent folder of its target missing.
    ASSERT_TRUE(m_dir.rmdir(QStringLiteral("by-id")));

    TPortReturnWatch watch(link);
    int back = 0;
    QObject::connect(&watch, &TPortReturnWatch::MayBeBack, &watch, [&] { ++back; });
    m_dir.mkpath(QStringLiteral("by-id"));
    ById("usb-1a86_USB_Serial-if00-port0", plainPty);
    // Differs from the awaited link only in the serial number, so a match on the adapter's model
    // would be caught here.
    ById("usb-FTDI_FT232R_USB_UART_B700ABC-if00-port0", plainPty);
    RunEventLoop(1200);
    EXPECT_EQ(back, 0) << "another adapter is not the one waited for";

    ById("usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0", serialPty);
    ASSERT_TRUE(WaitUntil([&] { return back > 0; }, std::chrono::seconds(3)));
}

TEST(PortReturnWatch, TriesComeAtMostTwiceASecond) {
    // Lives until the end of the test, so its device path stays present through the first case.
    PtyPair present;
    struct Case {
        const char *name;
        QString target;
        int most; // signals in 2.2 seconds
    };
    const Case cases[] = {
        // A device that is there but cannot be opened is tried each second, or sooner when its
        // folder changes (other tests make pseudo-terminals), but never more than twice a second.
        {"device present, every try fails", QString::fromStdString(present.devicePath()), 5},
        {"remote port, every try fails", QStringLiteral("rfc2217://127.0.0.1:9"), 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TPortReturnWatch watch(c.target);
        int count = 0;
        QObject::connect(&watch, &TPortReturnWatch::MayBeBack, &watch, [&] {
            ++count;
            // Reporting the failure from inside the handler keeps the watch trying, so the count
            // covers repeated tries and not just the first.
            watch.TryFailed();
        });
        RunEventLoop(2200);
        EXPECT_GE(count, 1);
        // At most two a second means signals at 0, 0.5, 1, 1.5 and 2 seconds at the closest, which
        // makes 5 within 2.2 seconds.
        EXPECT_LE(count, c.most);
    }
}

} // namespace
