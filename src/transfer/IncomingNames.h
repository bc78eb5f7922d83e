#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Watches the bytes a YMODEM or ZMODEM sender sends for the names of its files, before the
// receiving program sees them. A name is kept inside the folder the user picked only when it
// has no folder part: a name holding '/' (an absolute path or a path into or out of the
// folder), "." or ".." is refused, and so is an empty name in a ZMODEM file header.
//
// YMODEM: the stream is followed block by block (SOH + 128 or STX + 1024 data bytes, each with
// its number, the number's complement and a CRC); block 0 carries the name up to a NUL.
// ZMODEM: a file header (ZFILE in a hex or binary header) is followed by a data subpacket that
// begins with the name up to a NUL, with ZDLE escapes taken out.
class TIncomingNames {
public:
    enum class TProtocol { Ymodem, Zmodem };
    explicit TIncomingNames(TProtocol protocol) : m_protocol(protocol) {}

    // Looks at the next bytes. Returns how many of them may go on to the receiver: all of them,
    // or, once a refused name is complete, none from the byte that completed it on (and
    // nothing more after that).
    std::size_t Feed(const std::uint8_t *data, std::size_t size);
    bool Refused() const { return m_refused; }
    // The refused name as sent (bytes that are not printable shown as '?').
    const std::string &RefusedName() const { return m_refusedName; }

    // How many names that are kept have been seen, and the last of them as sent. A name is
    // counted once it is complete, before the byte that completed it goes on to the receiver.
    std::size_t Names() const { return m_names; }
    const std::string &LastName() const { return m_lastName; }

    static bool NameStaysInFolder(const std::string &name);

private:
    bool NameDone(); // checks m_name; true when refused
    bool FeedYmodem(std::uint8_t b);
    bool FeedZmodem(std::uint8_t b);
    bool NameByte(std::uint8_t b, bool frameEnd);

    TProtocol m_protocol;
    bool m_refused = false;
    std::string m_refusedName;
    std::string m_name;
    std::string m_lastName;
    std::size_t m_names = 0;

    // YMODEM: where in a block the stream is.
    std::size_t m_blockLeft = 0; // bytes of the current block still to come (0: between blocks)
    std::size_t m_blockAt = 0;   // bytes of the current block seen
    std::uint8_t m_blockNumber = 0;
    bool m_headerDue = true;
    bool m_nameOpen = false;

    // ZMODEM: a header being read and the state after it.
    enum class TZ {
        Idle,    // looking for ZPAD
        Pad,     // seen ZPAD
        Dle,     // seen ZPAD ZDLE
        HexType, // reading a hex header's type (two digits)
        BinType, // reading a binary header's type
        Skip,    // skipping the rest of a ZFILE header (flags, CRC, hex line end)
        Name,    // reading the name in the data subpacket
    };
    TZ m_z = TZ::Idle;
    bool m_escape = false;
    char m_hex[2] = {};
    int m_hexCount = 0;
    std::size_t m_skipLeft = 0;
    bool m_hexHeader = false;
};
