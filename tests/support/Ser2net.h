#pragma once

#include <QString>

#include <string>
#include <sys/types.h>

// The real ser2net serving one device as a remote port (RFC 2217) on a free loopback port, with
// a configuration file of its own. Started by the constructor, stopped by the destructor.
class Ser2netServer {
public:
    // `port` 0 takes a free one; another number serves there again (a server restarted).
    // `baud` is the rate ser2net programs the device with when a client connects, before the
    // client asks for its own.
    explicit Ser2netServer(const std::string &devicePath, int port = 0, int baud = 9600);
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer &) = delete;
    Ser2netServer &operator=(const Ser2netServer &) = delete;

    // Whether ser2net runs and listens; false when it is not installed or did not start.
    bool ok() const { return m_listening; }
    // What went wrong when ok() is false.
    const std::string &problem() const { return m_problem; }
    int port() const { return m_port; }
    QString url() const;
    pid_t pid() const { return m_pid; }
    // Stops ser2net (SIGTERM, then waits for it).
    void stop();

    // A loopback port nothing listens on just now.
    static int FreePort();
    // Empty when ser2net is installed; otherwise that it is not (a test skips only then: a
    // server that is there and does not start is a failure).
    static std::string Missing();

private:
    std::string m_folder;
    int m_port = 0;
    pid_t m_pid = -1;
    bool m_listening = false;
    std::string m_problem;
};
