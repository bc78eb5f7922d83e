#include "IncomingNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using TProtocol = TIncomingNames::TProtocol;

// A YMODEM block 0 carrying `name` (and a size), with its number, complement and a CRC.
std::string YmodemHeader(const std::string &name) {
    const std::string block("\x01\x00\xFF", 3);
    std::string data = name + std::string(1, '\0') + "1234";
    data.resize(128, '\0');
    return block + data + "\x12\x34";
}

// A YMODEM data block: number 1, 128 bytes of `fill`.
std::string YmodemData(const std::string &fill) {
    std::string data = fill;
    data.resize(128, '/');
    return std::string("\x01\x01\xFE", 3) + data + "\x56\x78";
}

// A ZMODEM file header as a hex header or a binary one with 32-bit CRC, then the name and the
// file's facts in a data subpacket. In the binary form the type byte is escaped, as a sender
// that escapes every control character sends it.
std::string ZmodemHeader(const std::string &name, bool hex) {
    std::string header = hex ? std::string("**\x18" "B0400000000a1b2\r\n\x11")
                             : std::string("*\x18" "C\x18" "D\x00\x00\x00\x00\x01\x02\x03\x04", 13);
    return header + name + std::string(1, '\0') + "300000 0 0" + std::string("\x18" "k", 2) +
           "\xAA\xBB\xCC\xDD";
}

struct Case {
    const char *what;
    TProtocol protocol;
    std::string stream;
    bool refused;
    const char *name; // the refused name
};

TEST(IncomingNames, NamesWithAFolderPartAreRefusedBeforeTheReceiverSeesThem) {
    const std::vector<Case> cases = {
        {"ymodem plain", TProtocol::Ymodem, "C" + YmodemHeader("f.bin") + YmodemData("a/../b"),
         false, ""},
        {"ymodem absolute", TProtocol::Ymodem, YmodemHeader("/etc/passwd"), true, "/etc/passwd"},
        {"ymodem up", TProtocol::Ymodem, YmodemHeader("../up"), true, "../up"},
        {"ymodem dotdot", TProtocol::Ymodem, YmodemHeader(".."), true, ".."},
        {"ymodem second file", TProtocol::Ymodem,
         YmodemHeader("one") + YmodemData("x") + "\x04" + YmodemHeader("sub/two"), true,
         "sub/two"},
        {"ymodem end of batch", TProtocol::Ymodem, YmodemHeader(""), false, ""},
        {"zmodem hex plain", TProtocol::Zmodem, ZmodemHeader("f.bin", true), false, ""},
        {"zmodem hex absolute", TProtocol::Zmodem, ZmodemHeader("/tmp/x", true), true, "/tmp/x"},
        {"zmodem binary up", TProtocol::Zmodem, ZmodemHeader("a/../../b", false), true,
         "a/../../b"},
        {"zmodem binary plain", TProtocol::Zmodem, ZmodemHeader("..hidden", false), false, ""},
        {"zmodem escaped slash", TProtocol::Zmodem,
         ZmodemHeader(std::string("x\x18o", 3), false), true, "x/"},
        {"zmodem data header", TProtocol::Zmodem,
         std::string("*\x18" "C\x0A\x00\x00\x00\x00\x01\x02\x03\x04/etc/x", 19), false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TIncomingNames names(c.protocol);
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(c.stream.data());
        // Fed in pieces of 7 bytes, as reads split a stream anywhere.
        std::size_t passed = 0;
        for (std::size_t at = 0; at < c.stream.size(); at += 7) {
            const std::size_t piece = std::min<std::size_t>(7, c.stream.size() - at);
            const std::size_t pass = names.Feed(bytes + at, piece);
            passed += pass;
            if (pass < piece) {
                break;
            }
        }
        EXPECT_EQ(names.Refused(), c.refused);
        if (c.refused) {
            EXPECT_EQ(names.RefusedName(), c.name);
            // The receiver never sees the NUL that ends the name, so it never takes it.
            const std::size_t nameEnd = c.stream.rfind(
                std::string(1, '\0') + (c.protocol == TProtocol::Ymodem ? "1234" : "300000"));
            ASSERT_NE(nameEnd, std::string::npos);
            EXPECT_LE(passed, nameEnd);
            EXPECT_EQ(names.Feed(bytes, 1), 0u) << "nothing passes after a refusal";
        } else {
            EXPECT_EQ(passed, c.stream.size());
        }
    }
}

} // namespace
