#include "PortEntry.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// The scans below look only for ASCII characters, so they run alike over UTF-8 bytes and over
// UTF-16 units: a byte or unit outside ASCII never equals one they look for.
char32_t At(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }
char32_t At(QStringView text, std::size_t i) { return text[static_cast<qsizetype>(i)].unicode(); }
std::size_t Size(std::string_view text) { return text.size(); }
std::size_t Size(QStringView text) { return static_cast<std::size_t>(text.size()); }

bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }

char32_t AsciiLower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

template <typename Text> bool SchemeAt(Text text, std::size_t at) {
    if (Size(text) < at || Size(text) - at < RemotePortScheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < RemotePortScheme.size(); ++i) {
        if (AsciiLower(At(text, at + i)) != static_cast<char32_t>(RemotePortScheme[i])) {
            return false;
        }
    }
    return true;
}

// Where the host starts in a text that starts with the scheme: right after it, or after the
// user part when there is one. The user part runs to the last '@' before the place where the
// next entry of a list could start, a ':' followed by a device path or by another address; a
// password may hold any other character, colons and '@' included. (One that holds ":/" cannot
// be told from a device path that follows it.)
template <typename Text> std::size_t HostStart(Text text) {
    const std::size_t size = Size(text);
    std::size_t host = RemotePortScheme.size();
    for (std::size_t i = host; i < size; ++i) {
        const char32_t c = At(text, i);
        if (c == '@') {
            host = i + 1;
        } else if (c == ':' && i + 1 < size && (At(text, i + 1) == '/' || SchemeAt(text, i + 1))) {
            break;
        }
    }
    return host;
}

template <typename Text> std::size_t UrlLength(Text text) {
    if (!SchemeAt(text, 0)) {
        return 0;
    }
    const std::size_t size = Size(text);
    std::size_t at = HostStart(text);
    if (at < size && At(text, at) == '[') {
        while (at < size && At(text, at) != ']') {
            ++at;
        }
        if (at == size) {
            return size;
        }
        ++at;
    } else {
        while (at < size && At(text, at) != ':') {
            ++at;
        }
    }
    if (at >= size || At(text, at) != ':') {
        return at;
    }
    std::size_t digits = at + 1;
    while (digits < size && IsDigit(At(text, digits))) {
        ++digits;
    }
    // A colon with no number after it is the next separator, not part of the URL.
    return digits > at + 1 ? digits : at;
}

// What can be wrong with a text that starts with the scheme.
enum class TFault {
    None,
    UserPart,
    NoHost,
    HostCharacters,
    Ipv6WithoutBrackets,
    UnclosedBracket,
    NotIpv6,
    NoPort,
    PortNumber,
};

TFault ParseUrl(std::string_view text, TRemotePortUrl &url) {
    const std::string_view rest = text.substr(RemotePortScheme.size());
    // No host name holds an '@', so any '@' starts or ends a user part.
    if (rest.find('@') != std::string_view::npos) {
        return TFault::UserPart;
    }
    std::string_view host;
    std::string_view after;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return TFault::UnclosedBracket;
        }
        host = rest.substr(1, close - 1);
        after = rest.substr(close + 1);
        // inet_pton reads up to a zero byte, so only the characters of an IPv6 address may
        // reach it: "::1" followed by a zero byte and more must not pass as ::1.
        in6_addr address{};
        if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos ||
            inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) {
            return TFault::NotIpv6;
        }
    } else {
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        after = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
        // A second colon: an IPv6 address written without its brackets when what comes
        // before the first one could be part of one, else text after the port number.
        if (after.find(':', 1) != std::string_view::npos &&
            host.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
            return TFault::Ipv6WithoutBrackets;
        }
        for (const char c : host) {
            const auto code = static_cast<unsigned char>(c);
            if (code <= ' ' || code == 0x7F || c == '[' || c == ']') {
                return TFault::HostCharacters;
            }
        }
    }
    if (host.empty()) {
        return TFault::NoHost;
    }
    if (after.size() <= 1) {
        return after.empty() || after.front() == ':' ? TFault::NoPort : TFault::PortNumber;
    }
    if (after.front() != ':') {
        return TFault::PortNumber;
    }
    const std::string_view port = after.substr(1);
    if (port.size() > 5) {
        return TFault::PortNumber;
    }
    unsigned value = 0;
    for (const char c : port) {
        if (!IsDigit(static_cast<unsigned char>(c))) {
            return TFault::PortNumber;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return TFault::PortNumber;
    }
    url = TRemotePortUrl{std::string(host), static_cast<std::uint16_t>(value)};
    return TFault::None;
}

QString FaultText(TFault fault) {
    switch (fault) {
    case TFault::None:
        break;
    case TFault::UserPart:
        return QStringLiteral("a remote port address cannot carry a user name or password (the "
                              "protocol has no authentication)");
    case TFault::NoHost:
        return QStringLiteral("the address names no host (the form is rfc2217://HOST:PORT)");
    case TFault::HostCharacters:
        return QStringLiteral("the host name holds a blank, a bracket or a control character");
    case TFault::Ipv6WithoutBrackets:
        return QStringLiteral("an IPv6 address must stand in brackets, as in "
                              "rfc2217://[::1]:2000");
    case TFault::UnclosedBracket:
        return QStringLiteral("the bracket that opens the IPv6 address is not closed");
    case TFault::NotIpv6:
        return QStringLiteral("the text in brackets is not an IPv6 address");
    case TFault::NoPort:
        return QStringLiteral("the address has no port number (the form is "
                              "rfc2217://HOST:PORT)");
    case TFault::PortNumber:
        return QStringLiteral("the port must be a number from 1 to 65535");
    }
    return {};
}

// A problem text is read in a message box or a status line; the entry in it needs to be
// recognisable, not whole.
constexpr int ProblemEntryChars = 80;

} // namespace

bool HasRemotePortScheme(std::string_view text) { return SchemeAt(text, 0); }

bool HasRemotePortScheme(QStringView text) { return SchemeAt(text, 0); }

bool IsRemotePortEntry(std::string_view entry) { return HasRemotePortScheme(entry); }

std::size_t RemotePortUrlLength(std::string_view text) { return UrlLength(text); }

qsizetype RemotePortUrlLength(QStringView text) { return static_cast<qsizetype>(UrlLength(text)); }

std::optional<TRemotePortUrl> ParseRemotePortUrl(std::string_view text) {
    if (!HasRemotePortScheme(text)) {
        return std::nullopt;
    }
    TRemotePortUrl url;
    if (ParseUrl(text, url) != TFault::None) {
        return std::nullopt;
    }
    return url;
}

QString RemotePortEntryProblem(const QString &entry) {
    if (!HasRemotePortScheme(QStringView(entry))) {
        return {};
    }
    TRemotePortUrl url;
    const TFault fault = ParseUrl(entry.toStdString(), url);
    if (fault == TFault::None) {
        return {};
    }
    return PortEntryDisplayText(entry, ProblemEntryChars) + QStringLiteral(": ") + FaultText(fault);
}

QString PortEntryDisplayText(const QString &entry, int maxChars) {
    const QChar ellipsis(0x2026);
    QString shown = entry;
    if (HasRemotePortScheme(QStringView(entry))) {
        const qsizetype at = entry.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            const auto scheme = static_cast<qsizetype>(RemotePortScheme.size());
            shown = entry.left(scheme) + ellipsis + entry.mid(at);
        }
    }
    const qsizetype limit = std::max(maxChars, 1);
    if (shown.size() <= limit) {
        return shown;
    }
    // The end keeps the larger half: it holds the port number.
    qsizetype head = (limit - 1) / 2;
    qsizetype tail = limit - 1 - head;
    // A cut between the two halves of a surrogate pair would leave half a character.
    if (head > 0 && shown[head - 1].isHighSurrogate()) {
        --head;
    }
    if (tail > 0 && shown[shown.size() - tail].isLowSurrogate()) {
        --tail;
    }
    return shown.left(head) + ellipsis + shown.right(tail);
}
