#include "IncomingNames.h"

namespace {

constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ZPAD = '*';
constexpr std::uint8_t ZDLE = 0x18;
constexpr std::uint8_t ZFILE = 4;

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

bool TIncomingNames::NameStaysInFolder(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool TIncomingNames::NameDone() {
    const bool refuse = !NameStaysInFolder(m_name);
    if (refuse) {
        m_refused = true;
        m_refusedName.clear();
        for (const char c : m_name) {
            m_refusedName += (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) ? c : '?';
        }
    } else {
        m_lastName = m_name;
        ++m_names;
    }
    m_name.clear();
    return refuse;
}

std::size_t TIncomingNames::Feed(const std::uint8_t *data, std::size_t size) {
    if (m_refused) {
        return 0;
    }
    for (std::size_t i = 0; i < size; ++i) {
        const bool refused =
            m_protocol == TProtocol::Ymodem ? FeedYmodem(data[i]) : FeedZmodem(data[i]);
        if (refused) {
            return i;
        }
    }
    return size;
}

bool TIncomingNames::FeedYmodem(std::uint8_t b) {
    if (m_blockLeft == 0) {
        // Between blocks: a file's end (EOT) makes the next block 0 a header again; CAN and
        // stray bytes are passed over.
        if (b == EOT) {
            m_headerDue = true;
        } else if (b == SOH || b == STX) {
            m_blockLeft = (b == SOH ? 128 : 1024) + 4; // number, complement, data, CRC
            m_blockAt = 0;
        }
        return false;
    }
    --m_blockLeft;
    const std::size_t at = m_blockAt++;
    if (at == 0) {
        m_blockNumber = b;
        return false;
    }
    if (at == 1) {
        // Data blocks count on past 255 and wrap to 0: only a block 0 where a header is due
        // (the first block, or the first after a file's end) carries a name.
        m_nameOpen = m_headerDue && m_blockNumber == 0 && b == 0xFF;
        m_headerDue = m_headerDue && !m_nameOpen && m_blockNumber != 1;
        m_name.clear();
        return false;
    }
    if (!m_nameOpen) {
        return false;
    }
    if (b == 0) {
        m_nameOpen = false;
        // An empty name in block 0 ends the batch.
        if (m_name.empty()) {
            return false;
        }
        return NameDone();
    }
    m_name += static_cast<char>(b);
    if (m_blockLeft <= 2) {
        // No NUL in the block: not a name the receiver can use either.
        m_nameOpen = false;
        return NameDone();
    }
    return false;
}

bool TIncomingNames::FeedZmodem(std::uint8_t raw) {
    // A raw ZDLE always starts an escape or a header; XON and XOFF are flow control.
    if (m_z != TZ::Idle && m_z != TZ::Pad && m_z != TZ::Dle && m_z != TZ::HexType) {
        if ((raw & 0x7F) == 0x11 || (raw & 0x7F) == 0x13) {
            return false;
        }
        if (!m_escape && raw == ZDLE) {
            m_escape = true;
            return false;
        }
    }
    std::uint8_t b = raw;
    bool frameEnd = false;
    if (m_escape) {
        m_escape = false;
        if (raw >= 'h' && raw <= 'k') {
            frameEnd = true; // ZCRCE, ZCRCG, ZCRCQ, ZCRCW
        } else if (raw == 'l') {
            b = 0x7F;
        } else if (raw == 'm') {
            b = 0xFF;
        } else {
            b = raw ^ 0x40;
        }
    }
    switch (m_z) {
    case TZ::Idle:
        if (raw == ZPAD) {
            m_z = TZ::Pad;
        }
        return false;
    case TZ::Pad:
        m_z = raw == ZPAD ? TZ::Pad : raw == ZDLE ? TZ::Dle : TZ::Idle;
        return false;
    case TZ::Dle:
        if (raw == 'B') {
            m_z = TZ::HexType;
            m_hexCount = 0;
        } else if (raw == 'A' || raw == 'C') {
            m_z = TZ::BinType;
            m_hexHeader = false;
            m_skipLeft = raw == 'A' ? 4 + 2 : 4 + 4;
        } else {
            m_z = TZ::Idle;
        }
        return false;
    case TZ::HexType:
        m_hex[m_hexCount++] = static_cast<char>(raw);
        if (m_hexCount == 2) {
            const int high = HexValue(m_hex[0]);
            const int low = HexValue(m_hex[1]);
            if (high < 0 || low < 0 || high * 16 + low != ZFILE) {
                m_z = TZ::Idle;
            } else {
                m_z = TZ::Skip;
                m_hexHeader = true;
                m_skipLeft = 8 + 4; // flags and CRC as hex digits; the line end is passed over
            }
        }
        return false;
    case TZ::BinType:
        if (frameEnd || b != ZFILE) {
            m_z = raw == ZPAD ? TZ::Pad : TZ::Idle;
        } else {
            m_z = TZ::Skip;
        }
        return false;
    case TZ::Skip:
        if (m_hexHeader && m_skipLeft == 0) {
            // A hex header's line end (CR or CR|0x80, then LF or LF|0x80).
            if ((raw & 0x7F) == '\r' || (raw & 0x7F) == '\n') {
                return false;
            }
            m_z = TZ::Name;
            m_name.clear();
            return NameByte(b, frameEnd);
        }
        if (--m_skipLeft == 0 && !m_hexHeader) {
            m_z = TZ::Name;
            m_name.clear();
        }
        return false;
    case TZ::Name:
        return NameByte(b, frameEnd);
    }
    return false;
}

bool TIncomingNames::NameByte(std::uint8_t b, bool frameEnd) {
    if (frameEnd || b == 0) {
        m_z = TZ::Idle;
        return NameDone();
    }
    m_name += static_cast<char>(b);
    if (m_name.size() > 1024) {
        m_z = TZ::Idle;
        return NameDone();
    }
    return false;
}
