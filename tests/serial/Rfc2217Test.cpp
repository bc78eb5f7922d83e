/*
 * Checks the client side of serial port control over Telnet (RFC 2217) without a network. Byte
 * strings written out by hand play the server; TClient::Feed takes commands out of them, leaves
 * the data bytes and appends what must be sent back to `replies`. The tests then look at the state
 * the client kept: readiness, refusals, answers, notices and suspension. Many streams are also cut
 * at different places, since a read may end in the middle of a command. The last test covers the
 * parsing of remote port URLs.
 */
#include "Rfc2217.h"
#include "Rfc2217Transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Rfc2217;

// Takes int values so that constants above 127 and characters can be mixed without narrowing
// errors. Zero bytes are kept, which a plain string literal would end at.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

// Feeds `stream` in the given pieces; returns the data bytes and collects the replies.
std::string FeedPieces(TClient &client, const std::string &stream,
                       const std::vector<std::size_t> &cuts, std::string &replies) {
    std::string data;
    std::size_t at = 0;
    // The cuts are positions in the whole stream and must be in rising order, none beyond its end.
    // With 10 bytes and cuts {3, 7} the pieces are 0-3, 3-7 and 7-10; two equal cuts give an empty
    // piece, which Feed must accept too.
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stream.size());
    for (const std::size_t end : ends) {
        std::string piece = stream.substr(at, end - at);
        // In place, as the transport decodes straight into the receive buffer.
        const std::size_t n = client.Feed(piece.data(), piece.size(), piece.data(), replies);
        data.append(piece.data(), n);
        at = end;
    }
    return data;
}

TEST(Rfc2217, EncodesCommandsWithEveryFFDoubled) {
    struct Case {
        const char *name;
        std::string encoded;
        std::string expected;
    };
    // A rate is sent as four bytes, high byte first: 9600 is 0x2580, hence 00 00 25 80. A value
    // byte of FF would look like IAC and is sent twice, so 0x00FF01FF takes six bytes. The same
    // holds for one-byte commands, as the modem state mask shows.
    const Case cases[] = {
        {"baud 9600", SetBaudRateCommand(9600),
         Bytes({IAC, SB, 44, 1, 0x00, 0x00, 0x25, 0x80, IAC, SE})},
        {"baud with FF bytes in its value", SetBaudRateCommand(0x00FF01FF),
         Bytes({IAC, SB, 44, 1, 0x00, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, IAC, SE})},
        {"data size 7", ByteCommand(SetDataSize, 7), Bytes({IAC, SB, 44, 2, 7, IAC, SE})},
        {"parity space", ByteCommand(SetParity, ParityValue(4)),
         Bytes({IAC, SB, 44, 3, 5, IAC, SE})},
        {"one and a half stop bits", ByteCommand(SetStopSize, StopSizeValue(5)),
         Bytes({IAC, SB, 44, 4, 3, IAC, SE})},
        {"two stop bits", ByteCommand(SetStopSize, StopSizeValue(2)),
         Bytes({IAC, SB, 44, 4, 2, IAC, SE})},
        {"DTR off", ByteCommand(SetControl, ControlDtrOff), Bytes({IAC, SB, 44, 5, 9, IAC, SE})},
        {"line state mask", ByteCommand(SetLineStateMask, LineStateMask),
         Bytes({IAC, SB, 44, 10, 0x1E, IAC, SE})},
        {"modem state mask all", ByteCommand(SetModemStateMask, ModemStateMask),
         Bytes({IAC, SB, 44, 11, 0xFF, 0xFF, IAC, SE})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encoded, c.expected);
    }
    // Parity values move up by one, so 4 became 5 in the table. Stop sizes do not follow a shift:
    // 1 and 2 stay as they are, while 5 stands for one and a half stop bits and becomes 3.
    EXPECT_EQ(ParityValue(0), 1);
    EXPECT_EQ(ParityValue(1), 2);
    EXPECT_EQ(ParityValue(2), 3);
    EXPECT_EQ(ParityValue(3), 4);
    EXPECT_EQ(StopSizeValue(1), 1);
}

TEST(Rfc2217, DataDoublesEveryFFAndDecodesBackAtEverySplit) {
    std::string all;
    for (int v = 0; v < 256; ++v) {
        all.push_back(static_cast<char>(v));
    }
    // The loop above ended with FF, so there are now four in a row, which become eight on the
    // wire. A decoder that loses track of the pairs would return the wrong number of them. With
    // the last one, five bytes are FF, hence the 5 extra bytes expected below.
    all += Bytes({0xFF, 0xFF, 0xFF, 0, 0xFF});
    std::string wire;
    AppendEscaped(all.data(), all.size(), wire);
    EXPECT_EQ(wire.size(), all.size() + 5);

    // Every place a read could end, including between the two bytes of a doubled FF.
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        SCOPED_TRACE("split after " + std::to_string(cut) + " bytes");
        // A fresh client for each split, so that nothing left over from the previous one can hide
        // an error. Start is not called: decoding data does not depend on the negotiation.
        TClient client;
        std::string replies;
        EXPECT_EQ(FeedPieces(client, wire, {cut}, replies), all);
        EXPECT_TRUE(replies.empty());
    }
}

TEST(Rfc2217, CommandsInTheStreamAreTakenOutAtAnySplit) {
    // Answers carry the command number plus 100, so 101 answers the baud rate command 1; its value
    // 00 01 C2 00 is 115200. The doubled FF after 'c' is data, while the one after 107 belongs to
    // the notice and must not show up among the data.
    const std::string stream =
        Bytes({'a', IAC, 241 /* NOP */, 'b', IAC, SB, 44, 101, 0x00, 0x01, 0xC2, 0x00, IAC,
               SE,  'c', IAC,           IAC, IAC, SB, 44, 107, IAC,  IAC,  IAC,  SE,   'd'});
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        // Starting at `first` keeps the cuts in order. Two cuts can spread one command over three
        // reads, so the decoder has to carry its state through a piece that neither begins nor
        // ends the command.
        for (std::size_t second = first; second <= stream.size(); ++second) {
            SCOPED_TRACE("cuts at " + std::to_string(first) + " and " + std::to_string(second));
            TClient client;
            std::string replies;
            EXPECT_EQ(FeedPieces(client, stream, {first, second}, replies),
                      Bytes({'a', 'b', 'c', 0xFF, 'd'}));
            EXPECT_EQ(client.Answer(SetBaudRate).Value, 115200u);
            // The answer counts once, however many reads its bytes came in.
            EXPECT_EQ(client.Answer(SetBaudRate).Count, 1u);
            EXPECT_EQ(client.ModemState(), 0xFF);
        }
    }
}

TEST(Rfc2217, NegotiatesBinarySuppressGoAheadAndComPort) {
    struct Case {
        const char *name;
        std::string server;
        std::string replies;
        bool ready;
        const char *refusal;
    };
    // Ready needs binary in both directions (DO 0 and WILL 0) as well as DO 44. Requests that
    // merely agree with what Start sent get no reply, so in the first case only the unwanted WILL
    // 1 is answered. In the last case WONT 0 comes after the agreement, so it is confirmed with
    // DONT 0 and the client stops being ready.
    const Case cases[] = {
        // What ser2net says when a client connects, then its answer to our requests.
        {"a server that agrees to everything",
         Bytes({IAC, WILL, 3,  IAC, DO,  3,    IAC, WILL, 1,  IAC, DONT,
                1,   IAC,  DO, 0,   IAC, WILL, 0,   IAC,  DO, 44}),
         Bytes({IAC, DONT, 1}), true, ""},
        {"a server that refuses com port control", Bytes({IAC, DO, 0, IAC, WILL, 0, IAC, DONT, 44}),
         Bytes({}), false, "the server does not offer com port control (RFC 2217)"},
        {"a server that refuses binary", Bytes({IAC, DO, 44, IAC, WONT, 0, IAC, DONT, 0}),
         Bytes({}), false, "the server refused binary transmission"},
        {"options we do not know are refused once",
         Bytes({IAC, DO, 24, IAC, WILL, 31, IAC, DO, 24, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44}),
         Bytes({IAC, WONT, 24, IAC, DONT, 31, IAC, WONT, 24}), true, ""},
        {"a server that takes back binary after agreeing",
         Bytes({IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44, IAC, WONT, 0}), Bytes({IAC, DONT, 0}), false,
         "the server refused binary transmission"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TClient client;
        // Start comes before the server's bytes, so that its DO and WILL count as answers to our
        // own requests rather than as new ones.
        EXPECT_EQ(client.Start(),
                  Bytes({IAC, WILL, 0, IAC, WILL, 3, IAC, WILL, 44, IAC, DO, 0, IAC, DO, 3}));
        EXPECT_FALSE(client.Ready());
        std::string replies;
        // Feed writes the decoded data over its input, so it needs a copy that can be changed.
        std::string server = c.server;
        // The streams hold nothing but commands, so no data byte may come out.
        EXPECT_EQ(client.Feed(server.data(), server.size(), server.data(), replies), 0u);
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(client.Ready(), c.ready);
        EXPECT_EQ(client.Refusal(), c.refusal);
    }
}

TEST(Rfc2217, KeepsAnswersAndCountsNotices) {
    struct Case {
        const char *name;
        std::string server;
        std::uint8_t modemState;
        // Aggregate order matters in the table: the first number is Break and the fifth is Ring.
        Rfc2217::TClient::TLineEvents events;
    };
    const auto notice = [](int command, int value) {
        return Bytes({IAC, SB, 44, command, value, IAC, SE});
    };
    // Notice 107 replaces the whole modem state, and 106 adds to the line event counts. A ring is
    // counted when it ends, so 0xC0, with the ring bit 0x40 still set, counts nothing. Its end is
    // seen either from the edge bit 0x04 or from 0x40 going away, and must count once. In 106 each
    // error bit counts for itself: 0x0E is 0x02, 0x04 and 0x08 together and raises three counters
    // by one.
    const Case cases[] = {
        {"CTS and DSR high", notice(107, 0x30), 0x30, {}},
        {"carrier and ring", notice(107, 0xC0), 0xC0, {}},
        {"a ring ends with its trailing edge bit",
         notice(107, 0x40) + notice(107, 0x04),
         0x04,
         {0, 0, 0, 0, 1}},
        {"a ring ends without the trailing edge bit",
         notice(107, 0x40) + notice(107, 0x00),
         0x00,
         {0, 0, 0, 0, 1}},
        {"break", notice(106, 0x10), 0, {1, 0, 0, 0, 0}},
        {"framing, parity and overrun in one notice", notice(106, 0x0E), 0, {0, 1, 1, 1, 0}},
        {"data ready alone counts nothing", notice(106, 0x61), 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TClient client;
        std::string replies;
        std::string server = c.server;
        client.Feed(server.data(), server.size(), server.data(), replies);
        EXPECT_EQ(client.ModemState(), c.modemState);
        EXPECT_EQ(client.LineEvents().Break, c.events.Break);
        EXPECT_EQ(client.LineEvents().Framing, c.events.Framing);
        EXPECT_EQ(client.LineEvents().Parity, c.events.Parity);
        EXPECT_EQ(client.LineEvents().Overrun, c.events.Overrun);
        EXPECT_EQ(client.LineEvents().Ring, c.events.Ring);
    }

    TClient client;
    std::string replies;
    // Data size is answered twice, first 7 and then 8: the later value stays and the count reaches
    // 2. No rate is answered, so its count must stay 0. Notice 108 suspends sending until 109
    // arrives.
    std::string server = notice(102, 7) + notice(103, 3) + notice(104, 3) + notice(105, 1) +
                         notice(102, 8) + notice(108, 0);
    client.Feed(server.data(), server.size(), server.data(), replies);
    EXPECT_EQ(client.Answer(SetDataSize).Value, 8u);
    EXPECT_EQ(client.Answer(SetDataSize).Count, 2u);
    EXPECT_EQ(client.Answer(SetParity).Value, 3u);
    EXPECT_EQ(client.Answer(SetStopSize).Value, 3u);
    EXPECT_EQ(client.Answer(SetControl).Value, 1u);
    EXPECT_EQ(client.Answer(SetBaudRate).Count, 0u);
    EXPECT_TRUE(client.Suspended());
    // Goes to the same client, as only the suspended state left by the previous feed makes this
    // check meaningful.
    server = notice(109, 0);
    client.Feed(server.data(), server.size(), server.data(), replies);
    EXPECT_FALSE(client.Suspended());
}

// A server that repeats a request and never reads must not make the replies grow with every
// repeat: a refusal goes out once while the request and the option's state stay the same.
TEST(Rfc2217, RepeatedRequestsAreAnsweredOnce) {
    const auto repeated = [](const std::string &request, int times) {
        std::string s;
        for (int i = 0; i < times; ++i) {
            s += request;
        }
        return s;
    };
    struct Case {
        const char *name;
        std::string server;
        std::string replies;
    };
    // WILL and DO for option 99 are remembered apart, so taking turns still gives one refusal
    // each. In the negotiation test DO 24 is refused a second time because a request for another
    // option came in between. DO 44 gets a reply here since Start was not called, so the client
    // has not offered the option yet. Data and NOP between the repeats do not make a request new.
    const Case cases[] = {
        {"WILL for an option we refuse", repeated(Bytes({IAC, WILL, 99}), 10000),
         Bytes({IAC, DONT, 99})},
        {"DO for an option we refuse", repeated(Bytes({IAC, DO, 99}), 10000),
         Bytes({IAC, WONT, 99})},
        {"WILL and DO for one option in turn", repeated(Bytes({IAC, WILL, 99, IAC, DO, 99}), 5000),
         Bytes({IAC, DONT, 99, IAC, WONT, 99})},
        {"DO for an option we agree to", repeated(Bytes({IAC, DO, 44}), 10000),
         Bytes({IAC, WILL, 44})},
        {"repeats with data between them",
         repeated(Bytes({IAC, WILL, 99, 'x', IAC, 241 /* NOP */, IAC, IAC}), 1000),
         Bytes({IAC, DONT, 99})},
        // Taking an option back and offering it again are changes of state, each answered.
        {"an option offered, taken back and offered again",
         repeated(Bytes({IAC, WILL, 3, IAC, WILL, 3, IAC, WONT, 3, IAC, WONT, 3}), 2),
         repeated(Bytes({IAC, DO, 3, IAC, DONT, 3}), 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // In one piece and a byte at a time: where the reads end must not matter.
        for (const bool byByte : {false, true}) {
            SCOPED_TRACE(byByte ? "a byte at a time" : "in one piece");
            TClient client;
            std::string replies;
            std::vector<std::size_t> cuts;
            // Cuts at 1, 2 and so on up to one before the end make every piece a single byte.
            // Without `byByte` the loop does not run and the stream goes in as one piece.
            for (std::size_t i = 1; byByte && i < c.server.size(); ++i) {
                cuts.push_back(i);
            }
            FeedPieces(client, c.server, cuts, replies);
            // The size first: a failure must not print megabytes of replies.
            ASSERT_LE(replies.size(), c.replies.size());
            EXPECT_EQ(replies, c.replies);
        }
    }
}

TEST(Rfc2217, AnswersOfTheWrongLengthAreCountedAsMalformed) {
    // Adds the frame but doubles nothing, so a body has to write each FF of its value twice: 00 FF
    // FF 01 FF FF is the four-byte value 0x00FF01FF.
    const auto sub = [](std::initializer_list<int> body) {
        return Bytes({IAC, SB, 44}) + Bytes(body) + Bytes({IAC, SE});
    };
    struct Case {
        const char *name;
        std::string server;
        std::uint8_t command;
        std::uint32_t count;
        std::uint32_t value;
        bool malformed;
    };
    // A malformed answer still raises the count, so code waiting for an answer can see that one
    // came. Its value becomes 0 and the flag is set, whatever was stored before; the next good
    // answer clears the flag again. Lengths are judged after undoubling: a rate needs exactly 4
    // bytes.
    const Case cases[] = {
        {"rate of 4 bytes", sub({101, 0x00, 0x00, 0x25, 0x80}), SetBaudRate, 1, 9600, false},
        {"rate with a doubled FF is 4 bytes", sub({101, 0x00, 0xFF, 0xFF, 0x01, 0xFF, 0xFF}),
         SetBaudRate, 1, 0x00FF01FF, false},
        {"rate of 3 bytes", sub({101, 0x00, 0x25, 0x80}), SetBaudRate, 1, 0, true},
        {"rate of 5 bytes", sub({101, 0x00, 0x00, 0x25, 0x80, 0x00}), SetBaudRate, 1, 0, true},
        {"rate without a value", sub({101}), SetBaudRate, 1, 0, true},
        {"a good rate after a malformed one", sub({101, 1}) + sub({101, 0x00, 0x00, 0x25, 0x80}),
         SetBaudRate, 2, 9600, false},
        // The earlier rate must not stand for the answer that could not be read.
        {"a malformed rate after a good one", sub({101, 0x00, 0x00, 0x25, 0x80}) + sub({101, 1}),
         SetBaudRate, 2, 0, true},
        {"data size without a value", sub({102}), SetDataSize, 1, 0, true},
        {"parity without a value", sub({103}), SetParity, 1, 0, true},
        {"stop size of one byte", sub({104, 2}), SetStopSize, 1, 2, false},
        {"control without a value", sub({105}), SetControl, 1, 0, true},
        // An empty signature is the server asking for ours, not an answer.
        {"empty signature", sub({100}), Signature, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TClient client;
        std::string replies;
        std::string server = c.server;
        client.Feed(server.data(), server.size(), server.data(), replies);
        const TClient::TAnswer answer = client.Answer(c.command);
        EXPECT_EQ(answer.Count, c.count);
        EXPECT_EQ(answer.Value, c.value);
        EXPECT_EQ(answer.Malformed, c.malformed);
    }
}

} // namespace

namespace {

TEST(RemotePortUrl, ParsesHostAndPort) {
    struct Case {
        const char *name;
        const char *text;
        const char *host; // nullptr: not a valid URL
        std::uint16_t port;
    };
    // Valid ports run from 1 to 65535. The case 65536 matters because it would turn into 0 if it
    // were cut to 16 bits before the range check. An IPv6 address needs brackets, as its own
    // colons could not be told from the one before the port; they are not part of the resulting
    // host, so "[::1]" gives "::1".
    const Case cases[] = {
        {"name", "rfc2217://lab-pi:3001", "lab-pi", 3001},
        {"IPv4", "rfc2217://127.0.0.1:2000", "127.0.0.1", 2000},
        {"IPv6 in brackets", "rfc2217://[::1]:3001", "::1", 3001},
        {"scheme in capitals", "RFC2217://host:7", "host", 7},
        {"highest port", "rfc2217://h:65535", "h", 65535},
        {"port too large", "rfc2217://h:65536", nullptr, 0},
        {"port 0", "rfc2217://h:0", nullptr, 0},
        {"no port", "rfc2217://h", nullptr, 0},
        {"empty port", "rfc2217://h:", nullptr, 0},
        {"empty host", "rfc2217://:3001", nullptr, 0},
        {"IPv6 without brackets", "rfc2217://::1:3001", nullptr, 0},
        {"not an IPv6 address in brackets", "rfc2217://[host]:3001", nullptr, 0},
        {"junk after the port", "rfc2217://h:12x", nullptr, 0},
        {"other scheme", "telnet://h:23", nullptr, 0},
        {"a device path", "/dev/ttyS0", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto url = ParseRemotePortUrl(c.text);
        if (c.host == nullptr) {
            EXPECT_FALSE(url.has_value());
        } else {
            // ASSERT rather than EXPECT, because the lines below read through `url`, which must
            // hold a value. A failure here ends the test and skips the remaining cases.
            ASSERT_TRUE(url.has_value());
            EXPECT_EQ(url->Host, c.host);
            EXPECT_EQ(url->Port, c.port);
        }
    }
}

} // namespace
