#include "PtyPair.h"
#include "XSession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The system's Python, which has the modules of the distribution's packages (pyatspi).
const QString Python = QStringLiteral("/usr/bin/python3");
const QString Probe = QStringLiteral(E2E_SOURCE_DIR "/atspi_probe.py");
const QString BusLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
constexpr int DeadlineMs = 60000;

// What is missing to reach the accessibility bus, or nothing.
QString MissingAtSpi() {
    if (!QFile::exists(BusLauncher)) {
        return QStringLiteral("at-spi2-core is not installed (scripts/setup --test installs it)");
    }
    QProcess python;
    python.start(Python, {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
    if (!python.waitForFinished(DeadlineMs) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        return QStringLiteral(
            "python3-pyatspi is not installed (scripts/setup --test installs it)");
    }
    return QString();
}

// A session bus of the test's own, as a desktop session has. The accessibility bus and its
// registry are started by it on demand (the program asks it for their address) and end with it.
class SessionBus {
public:
    explicit SessionBus(const QString &display) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--nosyslog"), QStringLiteral("--print-address=1")});
        QByteArray line;
        QElapsedTimer waited;
        waited.start();
        while (!line.endsWith('\n') && m_daemon.state() != QProcess::NotRunning &&
               waited.elapsed() < DeadlineMs) {
            m_daemon.waitForReadyRead(1000);
            line += m_daemon.readAllStandardOutput();
        }
        m_address = QString::fromLocal8Bit(line.trimmed());
    }
    ~SessionBus() {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    // Empty when the bus did not start.
    QString Address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

// One accessible object as the bus shows it.
struct TAccessible {
    QString Role;
    QString Name;
    QStringList States;
    bool HasText = false;
    QString Text;
};

class AtSpiProbe {
public:
    AtSpiProbe(const QString &display, const QString &bus, qint64 pid) : m_pid(pid) {
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DISPLAY"), display);
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        m_environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    }

    // The program's accessible objects in tree order; empty when it was not found.
    std::vector<TAccessible> Tree() const {
        QProcess probe;
        probe.setProcessEnvironment(m_environment);
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(Python, {Probe, QStringLiteral("tree"), QString::number(m_pid)});
        if (!probe.waitForFinished(2 * DeadlineMs) || probe.exitCode() != 0) {
            return {};
        }
        std::vector<TAccessible> tree;
        for (const QJsonValue value :
             QJsonDocument::fromJson(probe.readAllStandardOutput()).array()) {
            const QJsonObject object = value.toObject();
            TAccessible accessible;
            accessible.Role = object.value(QStringLiteral("role")).toString();
            accessible.Name = object.value(QStringLiteral("name")).toString();
            for (const QJsonValue state : object.value(QStringLiteral("states")).toArray()) {
                accessible.States.append(state.toString());
            }
            accessible.HasText = !object.value(QStringLiteral("text")).isNull();
            accessible.Text = object.value(QStringLiteral("text")).toString();
            tree.push_back(accessible);
        }
        return tree;
    }

    // Takes the tree until `holds` accepts it, within the deadline; returns the last one taken.
    std::vector<TAccessible>
    TreeWhen(const std::function<bool(const std::vector<TAccessible> &)> &holds) const {
        QElapsedTimer waited;
        waited.start();
        std::vector<TAccessible> tree = Tree();
        while (!holds(tree) && waited.elapsed() < DeadlineMs) {
            tree = Tree();
        }
        return tree;
    }

    // Listens for the named object's checked state to become `value`; `cause` is done again and
    // again meanwhile, once the listener listens, until it heard it or the deadline passed.
    bool HearChecked(const QString &name, bool value, const std::function<void()> &cause) const {
        QProcess listener;
        listener.setProcessEnvironment(m_environment);
        listener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        listener.start(Python, {Probe, QStringLiteral("checked"), QString::number(m_pid), name,
                                QString::number(value ? 1 : 0)});
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        while (!said.contains("listening\n") && listener.state() != QProcess::NotRunning &&
               waited.elapsed() < DeadlineMs) {
            listener.waitForReadyRead(1000);
            said += listener.readAllStandardOutput();
        }
        while (listener.state() != QProcess::NotRunning && waited.elapsed() < 2 * DeadlineMs) {
            cause();
            listener.waitForFinished(100);
        }
        if (listener.state() != QProcess::NotRunning) {
            listener.kill();
            listener.waitForFinished(5000);
            return false;
        }
        return listener.exitStatus() == QProcess::NormalExit && listener.exitCode() == 0;
    }

private:
    QProcessEnvironment m_environment;
    qint64 m_pid = 0;
};

const TAccessible *Find(const std::vector<TAccessible> &tree, const QString &role,
                        const QString &name) {
    for (const TAccessible &accessible : tree) {
        if (accessible.Role == role && accessible.Name == name) {
            return &accessible;
        }
    }
    return nullptr;
}

bool TextIs(const std::vector<TAccessible> &tree, const QString &role, const QString &name,
            const QString &text) {
    const TAccessible *found = Find(tree, role, name);
    return found && found->HasText && found->Text == text;
}

} // namespace

// A screen reader's view of the real program over the desktop's accessibility bus: the dialog's
// groups and their radio buttons, the lights with their states and changes, the board's and the
// terminal's text, and the slot buttons with the current one down.
TEST(AccessibilityEndToEnd, ScreenReadersFindTheLightsTextsAndSlots) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PtyPair peer;
    peer.releaseDevice();
    // The bus outlives the session, so the program never sees it go.
    std::unique_ptr<SessionBus> bus;
    XSession session;
    REQUIRE_X_SESSION(session);
    if (const QString missing = MissingAtSpi(); !missing.isEmpty()) {
        GTEST_SKIP() << missing.toStdString();
    }
    bus = std::make_unique<SessionBus>(session.Display());
    ASSERT_FALSE(bus->Address().isEmpty()) << "the session bus did not start";
    const QString program = folder.filePath(QStringLiteral("quendal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENDAL_BINARY), program));
    QProcess *quendal =
        session.StartProgram(program, folder.path(), [&](QProcessEnvironment &environment) {
            environment.insert(QStringLiteral("QUENDAL_PORTS"),
                               QString::fromStdString(peer.devicePath()));
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->Address());
            environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
            environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"),
                               QStringLiteral("1"));
        });
    const AtSpiProbe probe(session.Display(), bus->Address(), quendal->processId());

    // The port dialog comes first: its groups are named by their captions.
    ASSERT_FALSE(session.WaitForWindow(QStringLiteral("^Serial port$")).isEmpty());
    std::vector<TAccessible> tree = probe.TreeWhen([](const auto &t) {
        return Find(t, QStringLiteral("dialog"), QStringLiteral("Serial port"));
    });
    ASSERT_FALSE(tree.empty()) << "the program did not show on the accessibility bus";
    EXPECT_EQ(tree.front().Role, QStringLiteral("application"));
    EXPECT_EQ(tree.front().Name, QStringLiteral("Quendal"));
    for (const char *group : {"Com Port", "Baud", "Data bits", "Parity", "Stop bits"}) {
        EXPECT_NE(Find(tree, QStringLiteral("panel"), QString::fromLatin1(group)), nullptr)
            << group;
    }
    const TAccessible *rate = Find(tree, QStringLiteral("radio button"), QStringLiteral("115200"));
    ASSERT_NE(rate, nullptr) << "the dialog's items are radio buttons";
    EXPECT_TRUE(rate->States.contains(QStringLiteral("checked")));

    ASSERT_FALSE(session.ChoosePortOne({0, [&] { return peer.deviceOpen(); }, {}}).isEmpty());
    peer.peerWrite(QByteArrayLiteral("Hello\r\n"));
    tree = probe.TreeWhen([](const auto &t) {
        return TextIs(t, QStringLiteral("terminal"), QStringLiteral("Terminal"),
                      QStringLiteral("Hello\n")) &&
               TextIs(t, QStringLiteral("text"), QStringLiteral("Hex board"),
                      QStringLiteral("48 65 6C 6C 6F 0D 0A"));
    });
    const TAccessible *terminal =
        Find(tree, QStringLiteral("terminal"), QStringLiteral("Terminal"));
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->Text, QStringLiteral("Hello\n"));
    const TAccessible *board = Find(tree, QStringLiteral("text"), QStringLiteral("Hex board"));
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->Text, QStringLiteral("48 65 6C 6C 6F 0D 0A"));
    const TAccessible *sendBox = Find(tree, QStringLiteral("text"), QStringLiteral("Send box"));
    ASSERT_NE(sendBox, nullptr);
    EXPECT_TRUE(sendBox->HasText);

    // Nothing drives the modem lines of a pseudo-terminal and nothing was sent: every light but
    // RXD is out, and says so.
    for (const char *name : {"RXD", "TXD", "DSR", "DCD", "CTS", "RING", "BRK", "ERR"}) {
        SCOPED_TRACE(name);
        const TAccessible *light =
            Find(tree, QStringLiteral("check box"), QString::fromLatin1(name));
        ASSERT_NE(light, nullptr);
        EXPECT_TRUE(light->States.contains(QStringLiteral("read only")));
        if (QLatin1String(name) != QLatin1String("RXD")) {
            EXPECT_FALSE(light->States.contains(QStringLiteral("checked")));
        }
    }
    for (int slot = 1; slot <= 9; ++slot) {
        SCOPED_TRACE(slot);
        const TAccessible *button =
            Find(tree, QStringLiteral("push button"), QStringLiteral("Slot %1").arg(slot));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->States.contains(QStringLiteral("checked")), slot == 1);
        EXPECT_EQ(button->States.contains(QStringLiteral("pressed")), slot == 1);
    }

    // RXD is told as it lights with received bytes and as it goes out when they stop.
    EXPECT_TRUE(probe.HearChecked(QStringLiteral("RXD"), true, [&] {
        peer.peerWrite(QByteArrayLiteral("x"));
    })) << "RXD was not heard lighting";
    bool wrote = false;
    EXPECT_TRUE(probe.HearChecked(QStringLiteral("RXD"), false, [&] {
        if (!std::exchange(wrote, true)) {
            peer.peerWrite(QByteArrayLiteral("y"));
        }
    })) << "RXD was not heard going out";
}
