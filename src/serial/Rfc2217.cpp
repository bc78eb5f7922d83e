#include "Rfc2217.h"

#include "LineSettingsValues.h"

#include <cstring>

namespace Rfc2217 {

namespace {

// A subnegotiation longer than this is not one the program understands; its tail is dropped.
constexpr std::size_t MaxSubnegotiation = 64;

void AppendVerb(std::string &out, std::uint8_t verb, std::uint8_t option) {
    out.push_back(static_cast<char>(IAC));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(option));
}

} // namespace

std::uint8_t ParityValue(int parity) {
    // none, odd, even, mark, space are 1..5 in the protocol.
    return static_cast<std::uint8_t>(parity >= ParityNone && parity <= ParitySpace ? parity + 1
                                                                                   : 1);
}

std::uint8_t StopSizeValue(std::uint16_t stopBits) {
    switch (stopBits) {
    case StopBitsTwo:
        return 2;
    case StopBitsOneAndHalf:
        return 3;
    default:
        return 1;
    }
}

void AppendEscaped(const char *data, std::size_t n, std::string &out) {
    const char *end = data + n;
    while (data < end) {
        const void *found = std::memchr(data, 0xFF, static_cast<std::size_t>(end - data));
        const char *stop = found ? static_cast<const char *>(found) + 1 : end;
        out.append(data, static_cast<std::size_t>(stop - data));
        if (found) {
            out.push_back(static_cast<char>(IAC));
        }
        data = stop;
    }
}

std::string Subnegotiation(std::uint8_t command, std::string_view value) {
    std::string out;
    out.push_back(static_cast<char>(IAC));
    out.push_back(static_cast<char>(SB));
    out.push_back(static_cast<char>(OptionComPort));
    out.push_back(static_cast<char>(command));
    AppendEscaped(value.data(), value.size(), out);
    out.push_back(static_cast<char>(IAC));
    out.push_back(static_cast<char>(SE));
    return out;
}

std::string SetBaudRateCommand(std::uint32_t baud) {
    const char value[4] = {static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                           static_cast<char>(baud >> 8), static_cast<char>(baud)};
    return Subnegotiation(SetBaudRate, std::string_view(value, 4));
}

std::string ByteCommand(std::uint8_t command, std::uint8_t value) {
    const char byte = static_cast<char>(value);
    return Subnegotiation(command, std::string_view(&byte, 1));
}

bool TClient::WeWant(std::uint8_t option) {
    return option == OptionBinary || option == OptionSuppressGoAhead || option == OptionComPort;
}

bool TClient::WeWantHim(std::uint8_t option) {
    return option == OptionBinary || option == OptionSuppressGoAhead;
}

std::string TClient::Start() {
    std::string out;
    for (const std::uint8_t option : {OptionBinary, OptionSuppressGoAhead, OptionComPort}) {
        if (m_us[option] == TOption::No) {
            m_us[option] = TOption::WantYes;
            AppendVerb(out, WILL, option);
        }
    }
    for (const std::uint8_t option : {OptionBinary, OptionSuppressGoAhead}) {
        if (m_him[option] == TOption::No) {
            m_him[option] = TOption::WantYes;
            AppendVerb(out, DO, option);
        }
    }
    return out;
}

bool TClient::Ready() const {
    return m_us[OptionComPort] == TOption::Yes && m_us[OptionBinary] == TOption::Yes &&
           m_him[OptionBinary] == TOption::Yes;
}

std::string TClient::Refusal() const {
    if (m_comPortRefused) {
        return "the server does not offer com port control (RFC 2217)";
    }
    if (m_binaryRefused) {
        return "the server refused binary transmission";
    }
    return {};
}

// Each side of each option is No, Yes, or WantYes (we asked and wait); a reply is sent only when
// the state changes, so two ends that both answer everything cannot loop. A request we refuse
// leaves the state at No, so a server that repeats it would be refused again each time and,
// if it never reads, let the replies pile up: a refusal is sent once while the server repeats
// the same request about the same option. A request asked again after the server negotiated
// another option in between is answered again, as a fresh question.
void TClient::Negotiate(std::uint8_t verb, std::uint8_t option, std::string &replies) {
    if (option != m_lastOption) {
        m_lastOption = option;
        m_refusedUs = false;
        m_refusedHim = false;
    }
    const TOption usBefore = m_us[option];
    const TOption himBefore = m_him[option];
    switch (verb) {
    case DO:
        if (m_us[option] == TOption::No) {
            if (WeWant(option)) {
                m_us[option] = TOption::Yes;
                AppendVerb(replies, WILL, option);
            } else if (!m_refusedUs) {
                AppendVerb(replies, WONT, option);
                m_refusedUs = true;
            }
        } else {
            m_us[option] = TOption::Yes;
        }
        break;
    case DONT:
        if (m_us[option] == TOption::Yes) {
            AppendVerb(replies, WONT, option);
        }
        if (m_us[option] != TOption::No && WeWant(option)) {
            if (option == OptionComPort) {
                m_comPortRefused = true;
            } else if (option == OptionBinary) {
                m_binaryRefused = true;
            }
        }
        m_us[option] = TOption::No;
        break;
    case WILL:
        if (m_him[option] == TOption::No) {
            if (WeWantHim(option)) {
                m_him[option] = TOption::Yes;
                AppendVerb(replies, DO, option);
            } else if (!m_refusedHim) {
                AppendVerb(replies, DONT, option);
                m_refusedHim = true;
            }
        } else {
            m_him[option] = TOption::Yes;
        }
        break;
    case WONT:
        if (m_him[option] == TOption::Yes) {
            AppendVerb(replies, DONT, option);
        }
        if (m_him[option] != TOption::No && option == OptionBinary) {
            m_binaryRefused = true;
        }
        m_him[option] = TOption::No;
        break;
    default:
        break;
    }
    // A refusal stands only as long as the state it answered.
    if (m_us[option] != usBefore || m_him[option] != himBefore) {
        m_refusedUs = false;
        m_refusedHim = false;
    }
}

void TClient::Subnegotiated() {
    if (m_subOption != OptionComPort || m_sub.empty()) {
        return;
    }
    const auto code = static_cast<std::uint8_t>(m_sub[0]);
    if (code < ServerOffset || std::size_t(code - ServerOffset) >= CommandCount) {
        return;
    }
    const auto command = static_cast<std::uint8_t>(code - ServerOffset);
    const auto byteAt = [this](std::size_t i) { return static_cast<std::uint8_t>(m_sub[i]); };
    const std::size_t length = m_sub.size() - 1;
    switch (command) {
    case SetBaudRate: {
        // A malformed answer keeps no value: a stale rate left in place could pass for the
        // server keeping the one just asked for.
        TAnswer &answer = m_answers[command];
        answer.Malformed = length != 4;
        answer.Value = answer.Malformed
                           ? 0
                           : std::uint32_t{byteAt(1)} << 24 | std::uint32_t{byteAt(2)} << 16 |
                                 std::uint32_t{byteAt(3)} << 8 | std::uint32_t{byteAt(4)};
        ++answer.Count;
        break;
    }
    case NotifyModemState:
        if (length >= 1) {
            const std::uint8_t state = byteAt(1);
            const bool ringWas = m_modemStateKnown && (m_modemState & ModemRingIndicator);
            // A ring pulse ends when the indicator falls; servers mark that with the trailing
            // edge bit, or the fall shows between two notices.
            if ((state & ModemRingTrailingEdge) || (ringWas && !(state & ModemRingIndicator))) {
                ++m_lineEvents.Ring;
            }
            m_modemState = state;
            m_modemStateKnown = true;
        }
        break;
    case NotifyLineState:
        if (length >= 1) {
            const std::uint8_t state = byteAt(1);
            m_lineEvents.Break += (state & LineBreakDetect) ? 1 : 0;
            m_lineEvents.Framing += (state & LineFramingError) ? 1 : 0;
            m_lineEvents.Parity += (state & LineParityError) ? 1 : 0;
            m_lineEvents.Overrun += (state & LineOverrunError) ? 1 : 0;
        }
        break;
    case FlowControlSuspend:
        m_suspended = true;
        break;
    case FlowControlResume:
        m_suspended = false;
        break;
    case Signature:
        // The server's name for itself, of any length, or with no text its request for ours:
        // an empty one is not a malformed answer.
        if (length >= 1) {
            TAnswer &answer = m_answers[command];
            answer.Value = byteAt(1);
            ++answer.Count;
        }
        break;
    default: {
        // A value longer than one byte still gives its first byte; only a missing value leaves
        // nothing to compare with what was asked.
        TAnswer &answer = m_answers[command];
        answer.Malformed = length == 0;
        answer.Value = answer.Malformed ? 0 : byteAt(1);
        ++answer.Count;
        break;
    }
    }
}

std::size_t TClient::Feed(const char *in, std::size_t n, char *out, std::string &replies) {
    std::size_t produced = 0;
    const char *end = in + n;
    while (in < end) {
        if (m_state == TState::Data) {
            // The common case: a run of plain data bytes up to the next IAC.
            const void *found = std::memchr(in, IAC, static_cast<std::size_t>(end - in));
            const char *stop = found ? static_cast<const char *>(found) : end;
            const auto run = static_cast<std::size_t>(stop - in);
            if (out + produced != in) {
                std::memmove(out + produced, in, run);
            }
            produced += run;
            in = stop;
            if (found) {
                m_state = TState::Iac;
                ++in;
            }
            continue;
        }
        const auto byte = static_cast<std::uint8_t>(*in++);
        switch (m_state) {
        case TState::Iac:
            if (byte == IAC) {
                out[produced++] = static_cast<char>(IAC);
                m_state = TState::Data;
            } else if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
                m_verb = byte;
                m_state = TState::Verb;
            } else if (byte == SB) {
                m_state = TState::SubOption;
            } else {
                // NOP, GA, data mark and the other two-byte commands carry nothing for us.
                m_state = TState::Data;
            }
            break;
        case TState::Verb:
            Negotiate(m_verb, byte, replies);
            m_state = TState::Data;
            break;
        case TState::SubOption:
            m_subOption = byte;
            m_sub.clear();
            m_state = TState::Sub;
            break;
        case TState::Sub:
            if (byte == IAC) {
                m_state = TState::SubIac;
            } else if (m_sub.size() < MaxSubnegotiation) {
                m_sub.push_back(static_cast<char>(byte));
            }
            break;
        case TState::SubIac:
            if (byte == IAC) {
                if (m_sub.size() < MaxSubnegotiation) {
                    m_sub.push_back(static_cast<char>(IAC));
                }
                m_state = TState::Sub;
            } else if (byte == SE) {
                Subnegotiated();
                m_state = TState::Data;
            } else {
                // A command inside a subnegotiation ends it without its SE; the command is
                // taken as it stands.
                Subnegotiated();
                --in;
                m_state = TState::Iac;
            }
            break;
        case TState::Data:
            break;
        }
    }
    return produced;
}

} // namespace Rfc2217
