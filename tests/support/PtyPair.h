#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <string>

// A pseudo-terminal pair made for one test: the slave side stands in for a serial device
// (its path goes into QUENDAL_PORTS), the master side is the peer at the other end of the line.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // Path of the slave device, e.g. /dev/pts/7.
    const std::string &devicePath() const { return m_path; }
    int masterFd() const { return m_master; }

    // Writes all bytes to the master side (the peer sends them to the port).
    void peerWrite(const QByteArray &bytes);
    // Reads from the master side until `count` bytes came or the timeout passed.
    QByteArray peerRead(std::size_t count, std::chrono::milliseconds timeout);
    // Reads whatever arrives within the timeout.
    QByteArray peerReadAvailable(std::chrono::milliseconds timeout);
    // Closes the master side: the slave side sees a hang-up.
    void closePeer();

    // Lets go of the slave side this object holds from the start. From then on the master sees a
    // hang-up while nobody has the device open, so deviceOpen() tells when a port opened it.
    void releaseDevice();
    // Whether someone other than this object has the device open (after releaseDevice()): the
    // master's hang-up clears when the slave side is opened and comes back when it is closed.
    bool deviceOpen() const;

private:
    int m_master = -1;
    int m_slaveKeeper = -1; // keeps the slave alive until a port opens it
    std::string m_path;
};

// Sets QUENDAL_PORTS to the given device paths (port 1 is the first) for the life of the object.
class ScopedPortList {
public:
    explicit ScopedPortList(const QStringList &devices);
    ~ScopedPortList();

private:
    QByteArray m_old;
    bool m_hadOld = false;
};
