#pragma once

// Telnet with the Com Port Control option, as a serial server such as ser2net speaks it: the
// client side's stream handling and option negotiation, with no sockets. The network transport
// feeds it what the server sent and sends what it produces.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Rfc2217 {

constexpr std::uint8_t IAC = 255;
constexpr std::uint8_t DONT = 254;
constexpr std::uint8_t DO = 253;
constexpr std::uint8_t WONT = 252;
constexpr std::uint8_t WILL = 251;
constexpr std::uint8_t SB = 250;
constexpr std::uint8_t SE = 240;

constexpr std::uint8_t OptionBinary = 0;
constexpr std::uint8_t OptionEcho = 1;
constexpr std::uint8_t OptionSuppressGoAhead = 3;
constexpr std::uint8_t OptionComPort = 44;

// Commands of the Com Port option from client to server; the server's answers and notices carry
// the same number plus ServerOffset.
enum TCommand : std::uint8_t {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
constexpr std::uint8_t ServerOffset = 100;
constexpr std::size_t CommandCount = 13;

// Values of SET-CONTROL that the program sends.
constexpr std::uint8_t ControlNoFlowControl = 1;
constexpr std::uint8_t ControlHardwareFlowControl = 3;
constexpr std::uint8_t ControlBreakOn = 5;
constexpr std::uint8_t ControlBreakOff = 6;
constexpr std::uint8_t ControlDtrOn = 8;
constexpr std::uint8_t ControlDtrOff = 9;
constexpr std::uint8_t ControlRtsOn = 11;
constexpr std::uint8_t ControlRtsOff = 12;

// Bits of NOTIFY-MODEMSTATE.
constexpr std::uint8_t ModemCarrierDetect = 0x80;
constexpr std::uint8_t ModemRingIndicator = 0x40;
constexpr std::uint8_t ModemDataSetReady = 0x20;
constexpr std::uint8_t ModemClearToSend = 0x10;
constexpr std::uint8_t ModemRingTrailingEdge = 0x04;
// Bits of NOTIFY-LINESTATE.
constexpr std::uint8_t LineBreakDetect = 0x10;
constexpr std::uint8_t LineFramingError = 0x08;
constexpr std::uint8_t LineParityError = 0x04;
constexpr std::uint8_t LineOverrunError = 0x02;
// Only the events the lights show are asked for: data-ready and the transmitter bits would
// bring a notice for every block of bytes.
constexpr std::uint8_t LineStateMask =
    LineBreakDetect | LineFramingError | LineParityError | LineOverrunError;
constexpr std::uint8_t ModemStateMask = 0xFF;

// The protocol's values for the program's parity (0 none .. 4 space) and stop bits (1, 2, 5).
std::uint8_t ParityValue(int parity);
std::uint8_t StopSizeValue(std::uint16_t stopBits);

// Appends `n` data bytes to `out` with every 0xFF doubled.
void AppendEscaped(const char *data, std::size_t n, std::string &out);

// IAC SB COM-PORT-OPTION <command> <value, 0xFF doubled> IAC SE.
std::string Subnegotiation(std::uint8_t command, std::string_view value);
std::string SetBaudRateCommand(std::uint32_t baud);
std::string ByteCommand(std::uint8_t command, std::uint8_t value);

// The client's end of one Telnet session: takes the server's byte stream in pieces of any
// size, hands on the data bytes, answers option negotiation and keeps what the server said
// about the com port. Not thread-safe; its owner serialises access.
class TClient {
public:
    // The client's opening requests: BINARY both ways, SUPPRESS-GO-AHEAD both ways, and the
    // com port option on our side.
    std::string Start();

    // Decodes `n` bytes from the server into `out` (room for `n` bytes), returns the number of
    // data bytes. Replies the negotiation calls for are appended to `replies`.
    std::size_t Feed(const char *in, std::size_t n, char *out, std::string &replies);

    // Negotiation: the server agreed to com port control and to binary both ways.
    bool Ready() const;
    // Why the server cannot serve as a com port (empty while that is not known).
    std::string Refusal() const;

    // The last value the server answered for a command (SET-BAUDRATE: the rate; the others:
    // their byte), with a count of answers, so a waiter sees a fresh one. An answer whose value
    // has the wrong length (a rate not of 4 bytes, an empty byte value) is counted too, so the
    // waiter learns that the server answered, and marked Malformed with Value 0.
    struct TAnswer {
        std::uint32_t Value = 0;
        std::uint32_t Count = 0;
        bool Malformed = false; // the last answer's value had the wrong length
    };
    TAnswer Answer(std::uint8_t command) const { return m_answers.at(command); }

    std::uint8_t ModemState() const { return m_modemState; }
    bool ModemStateKnown() const { return m_modemStateKnown; }
    // Running totals of the server's line-state notices and ring pulses.
    struct TLineEvents {
        std::uint32_t Break = 0;
        std::uint32_t Framing = 0;
        std::uint32_t Parity = 0;
        std::uint32_t Overrun = 0;
        std::uint32_t Ring = 0;
    };
    const TLineEvents &LineEvents() const { return m_lineEvents; }
    // The server asked us to stop sending data for now (FLOWCONTROL-SUSPEND).
    bool Suspended() const { return m_suspended; }

private:
    enum class TState : std::uint8_t { Data, Iac, Verb, SubOption, Sub, SubIac };
    enum class TOption : std::uint8_t { No, Yes, WantYes };

    void Negotiate(std::uint8_t verb, std::uint8_t option, std::string &replies);
    void Subnegotiated();
    static bool WeWant(std::uint8_t option);
    static bool WeWantHim(std::uint8_t option);

    TState m_state = TState::Data;
    std::uint8_t m_verb = 0;
    std::uint8_t m_subOption = 0;
    std::string m_sub;
    std::array<TOption, 256> m_us{};  // options on our side (WILL/WONT from us)
    std::array<TOption, 256> m_him{}; // options on the server's side
    // The option the server's last request was about, and whether we refused it on our side
    // (WONT) or on its side (DONT) while its state has not changed since. A request repeated
    // while these stand is not answered again.
    int m_lastOption = -1;
    bool m_refusedUs = false;
    bool m_refusedHim = false;
    bool m_comPortRefused = false;
    bool m_binaryRefused = false;
    std::array<TAnswer, CommandCount> m_answers{};
    std::uint8_t m_modemState = 0;
    bool m_modemStateKnown = false;
    TLineEvents m_lineEvents;
    bool m_suspended = false;
};

} // namespace Rfc2217
