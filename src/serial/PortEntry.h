#pragma once

// What a port entry is: the path of a local serial device, or the address of a remote port
// served over TCP, rfc2217://HOST:PORT, HOST a name, an IPv4 address or an IPv6 address in
// brackets. Port lists, port-map files and the port itself all read entries through here.

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A remote port address, parsed.
struct TRemotePortUrl {
    std::string Host; // without brackets
    std::uint16_t Port = 0;
};

constexpr std::string_view RemotePortScheme = "rfc2217://";

// Whether `text` starts with the remote port scheme (in any case).
bool HasRemotePortScheme(std::string_view text);
bool HasRemotePortScheme(QStringView text);

// Whether an entry names a remote port rather than a device: it has the scheme, well-formed or
// not, so that a malformed address fails as a remote port with its own problem text instead of
// as a missing device file.
bool IsRemotePortEntry(std::string_view entry);

// The address when `text` is exactly one well-formed URL. An address with a user part
// (anything before an '@') is refused: the protocol has no authentication.
std::optional<TRemotePortUrl> ParseRemotePortUrl(std::string_view text);

// How many characters at the start of `text` belong to a URL that starts there: up to the end
// of its port number, or as far as it looks like one when it is malformed. A user part is
// taken whole, colons and all, so that a list never splits a password into entries of its own.
std::size_t RemotePortUrlLength(std::string_view text);
qsizetype RemotePortUrlLength(QStringView text);

// Why a remote entry cannot be used, for the user: the entry (shown as PortEntryDisplayText
// shows it) and what is wrong with it. Empty for a well-formed address and for an entry that is
// not a remote one.
QString RemotePortEntryProblem(const QString &entry);

// The entry as it may be shown: a remote address's user part is replaced by "…" so that a
// password never reaches the screen or a log, and a text longer than `maxChars` characters
// loses its middle to a "…".
QString PortEntryDisplayText(const QString &entry, int maxChars);
