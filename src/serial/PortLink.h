#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <vector>

class TComPort;

// A view's link to the port it shows: its data-available handlers and the connections that go
// with them, all ended together when the view links to another port or to none, or goes away.
// A port that goes away first takes its side with it. Views hold one of these without knowing
// the port's class.
class TPortLink {
public:
    TPortLink() = default;
    ~TPortLink() { Unlink(); }
    TPortLink(const TPortLink &) = delete;
    TPortLink &operator=(const TPortLink &) = delete;

    TComPort *Port() const;
    // Ends the link to the port linked before and links `port` (none when it is null). Returns
    // false, changing nothing, when `port` is the port already linked.
    bool Relink(TComPort *port);
    void Unlink();
    // A data-available handler on the linked port, removed when the link ends.
    void AddHandler(std::function<void(std::uint16_t count)> handler);
    // A connection that ends with the link.
    void Keep(const QMetaObject::Connection &connection);

private:
    QPointer<QObject> m_port;
    std::vector<int> m_handlers;
    std::vector<QMetaObject::Connection> m_connections;
};
