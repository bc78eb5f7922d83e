#pragma once

#include "Transfer.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string_view>
#include <vector>

class TComPort;

// The link a transfer uses on an open port; `show` sees every byte as it is queued (the window
// puts them on its board as sent bytes).
TTransferLink LinkToPort(TComPort *port, std::function<void(std::string_view bytes)> show);

// Joins a running transfer to the port's notices while it lives: room freed in the output
// queue, bytes read from the line, the line lost or the port closed.
class TTransferBinding : public QObject {
    Q_OBJECT

public:
    TTransferBinding(TComPort *port, TTransfer *transfer, QObject *parent = nullptr);
    ~TTransferBinding() override;

private:
    QPointer<TComPort> m_port;
    QPointer<TTransfer> m_transfer;
    int m_handler = -1;
    std::vector<char> m_buffer;
};
