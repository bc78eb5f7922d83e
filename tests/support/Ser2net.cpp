/*
 * Runs a real ser2net process for one device, with its configuration, log and pid file in a
 * temporary folder. The constructor writes the configuration, spawns the server and blocks until
 * it listens, ends or runs out of time; on failure it leaves a reason in m_problem instead of
 * throwing. m_pid is above zero just while there is a child still to be reaped, and stop() and the
 * destructor rely on that.
 */
#include "Ser2net.h"

#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

// Whether something listens on 127.0.0.1:port, read from the kernel's socket table so that no
// connection is made (a connection to ser2net would open the device).
bool Listening(int port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QString local =
        QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // After splitting, field 1 is the local address and field 3 the socket state, where 0A
        // means listening. The size check also drops the empty last line.
        if (fields.size() > 3 && QString::fromLatin1(fields[1]).toUpper() == local &&
            fields[3] == "0A") {
            return true;
        }
    }
    return false;
}

} // namespace

// Binds to port 0, which makes the kernel choose a free port, and reads the choice back with
// getsockname. Returns 0 when either step fails.
int Ser2netServer::FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

std::string Ser2netServer::Missing() {
    if (QStandardPaths::findExecutable(QStringLiteral("ser2net")).isEmpty()) {
        return "ser2net is not installed (scripts/setup installs it)";
    }
    return {};
}

Ser2netServer::Ser2netServer(const std::string &devicePath, int port, int baud) {
    // An array rather than a pointer to a literal, since mkdtemp writes the chosen name over the
    // X's.
    char folder[] = "/tmp/quendal-ser2net-XXXXXX";
    if (!::mkdtemp(folder)) {
        m_problem = "cannot make a folder for the configuration";
        return;
    }
    m_folder = folder;
    m_port = port != 0 ? port : FreePort();
    const std::string config = m_folder + "/ser2net.yaml";
    {
        // The inner block ends the stream and then the file, so the configuration is flushed to
        // disk before ser2net is started to read it.
        QFile file(QString::fromStdString(config));
        if (!file.open(QIODevice::WriteOnly)) {
            m_problem = "cannot write " + config;
            return;
        }
        QTextStream out(&file);
        out << "%YAML 1.1\n---\n"
            << "connection: &quendal\n"
            << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << m_port << "\n"
            << "  connector: serialdev," << QString::fromStdString(devicePath) << ',' << baud
            << "n81,local\n"
            << "  options:\n"
            << "    kickolduser: true\n";
    }
    const std::string log = m_folder + "/ser2net.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the opening of descriptor 1: the actions run in the order they were added, and
    // this sends error output to the same log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // -n: stay in the foreground; -u: no UUCP lock files; -P: a pid file of our own, not the
    // system's.
    const std::string pidFile = m_folder + "/ser2net.pid";
    const char *argv[] = {"ser2net",       "-n",   "-u", "-c", config.c_str(), "-P",
                          pidFile.c_str(), nullptr};
    // Searches PATH for the program and returns the error number itself rather than setting errno.
    const int error = posix_spawnp(&m_pid, "ser2net", &actions, nullptr,
                                   const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        m_pid = -1;
        m_problem = "cannot start ser2net (install the Debian package ser2net)";
        return;
    }
    // A loaded machine may take seconds to start it; the bound is only there for a server that
    // never listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Listening(m_port)) {
            m_listening = true;
            return;
        }
        int status = 0;
        // Reaps a server that gave up early, for example over a bad configuration, so the wait
        // does not last the full 30 seconds. The pid is then forgotten, as the system may hand it
        // to another process.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_problem = "ser2net ended at once; see its log";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The process still runs here and m_pid stays set, so that stop() can end it.
    m_problem = "ser2net did not listen within 30 seconds";
}

Ser2netServer::~Ser2netServer() {
    // The server goes first, so that it no longer uses the files; rmdir then needs the folder
    // empty.
    stop();
    if (!m_folder.empty()) {
        for (const char *name : {"/ser2net.yaml", "/ser2net.log", "/ser2net.pid"}) {
            ::unlink((m_folder + name).c_str());
        }
        ::rmdir(m_folder.c_str());
    }
}

QString Ser2netServer::url() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_port); }

void Ser2netServer::stop() {
    // This guard matters beyond a repeated call: kill with pid -1 would signal every process this
    // user may signal.
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Up to 300 looks 10 ms apart give the server about 3 seconds to end by itself before SIGKILL,
    // which cannot be ignored, so the wait after it may block.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}
