#include "PortEntry.h"
#include "PortMap.h"
#include "Rfc2217.h"

#include <QStringList>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct TFed {
    std::string Data;
    std::string Replies;
};

// Feeds the pieces one after the other, each decoded in place as the transport decodes into its
// receive buffer.
TFed FeedPieces(Rfc2217::TClient &client, const std::vector<std::string> &pieces) {
    TFed fed;
    for (std::string piece : pieces) {
        const std::size_t repliesBefore = fed.Replies.size();
        const std::size_t n = client.Feed(piece.data(), piece.size(), piece.data(), fed.Replies);
        Require(n <= piece.size());
        // A reply answers a three-byte request; one begun in an earlier piece may end here.
        Require(fed.Replies.size() - repliesBefore <= piece.size() + 2);
        fed.Data.append(piece.data(), n);
    }
    return fed;
}

void RequireSameSession(const Rfc2217::TClient &a, const Rfc2217::TClient &b) {
    Require(a.Ready() == b.Ready());
    Require(a.Refusal() == b.Refusal());
    for (std::uint8_t command = 0; command < Rfc2217::CommandCount; ++command) {
        const Rfc2217::TClient::TAnswer x = a.Answer(command);
        const Rfc2217::TClient::TAnswer y = b.Answer(command);
        Require(x.Value == y.Value && x.Count == y.Count && x.Malformed == y.Malformed);
        Require(!x.Malformed || x.Value == 0);
    }
    Require(a.ModemState() == b.ModemState() && a.ModemStateKnown() == b.ModemStateKnown());
    const Rfc2217::TClient::TLineEvents &x = a.LineEvents();
    const Rfc2217::TClient::TLineEvents &y = b.LineEvents();
    Require(x.Break == y.Break && x.Framing == y.Framing && x.Parity == y.Parity &&
            x.Overrun == y.Overrun && x.Ring == y.Ring);
    Require(a.Suspended() == b.Suspended());
}

std::string Repeated(const std::string &request, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += request;
    }
    return out;
}

// A server's stream cut where the input says, against the same stream fed at once; then one
// negotiation request repeated, which may be answered once and not again.
void FuzzSession(FuzzedDataProvider &input) {
    const bool started = input.ConsumeBool();
    const std::uint8_t verbs[] = {Rfc2217::WILL, Rfc2217::WONT, Rfc2217::DO, Rfc2217::DONT};
    const std::string request = {static_cast<char>(Rfc2217::IAC),
                                 static_cast<char>(input.PickValueInArray(verbs)),
                                 static_cast<char>(input.ConsumeIntegral<std::uint8_t>())};
    std::vector<std::string> pieces;
    std::string stream;
    while (input.remaining_bytes() > 0) {
        // Integers come from the input's end and bytes from its front, so the cut points and
        // the stream vary independently.
        pieces.push_back(input.ConsumeBytesAsString(input.ConsumeIntegralInRange(0, 64)));
        stream += pieces.back();
    }

    Rfc2217::TClient cut;
    Rfc2217::TClient whole;
    if (started) {
        Require(cut.Start() == whole.Start());
    }
    const TFed fed = FeedPieces(cut, pieces);
    const TFed once = FeedPieces(whole, {stream});
    Require(fed.Data == once.Data);
    Require(fed.Replies == once.Replies);
    RequireSameSession(cut, whole);
    // Every reply answers a request of three bytes.
    Require(fed.Replies.size() <= stream.size());
    Require(fed.Replies.size() % 3 == 0);

    // Two copies bring the decoder back to plain data whatever the stream left it in (inside a
    // command or a subnegotiation) and let the request be answered; a thousand more copies
    // change nothing and must not be answered again.
    const std::string settle = Repeated(request, 2);
    const std::string repeats = Repeated(request, 1000);
    std::string room(repeats.size(), '\0');
    std::string replies;
    cut.Feed(settle.data(), settle.size(), room.data(), replies);
    replies.clear();
    cut.Feed(repeats.data(), repeats.size(), room.data(), replies);
    Require(replies.empty());

    // From the start of a session, the thousand copies get one answer at most.
    Rfc2217::TClient fresh;
    if (started) {
        fresh.Start();
    }
    std::string freshReplies;
    fresh.Feed(repeats.data(), repeats.size(), room.data(), freshReplies);
    Require(freshReplies.size() <= 3);
}

bool IsAscii(const std::string &text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool HasLoneSurrogate(const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate()) {
            if (i + 1 == text.size() || !text[i + 1].isLowSurrogate()) {
                return true;
            }
            ++i;
        } else if (text[i].isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

// An arbitrary entry, or list of entries, through the parser, the list splitter, the problem
// text and the display text.
void FuzzEntry(FuzzedDataProvider &input) {
    const int maxChars = input.ConsumeIntegralInRange(-1, 300);
    const std::string text = input.ConsumeRemainingBytesAsString();
    const QString entry = QString::fromUtf8(text);

    const std::size_t length = RemotePortUrlLength(text);
    Require(length <= text.size());
    Require(HasRemotePortScheme(text) ? length >= RemotePortScheme.size() : length == 0);
    const qsizetype length16 = RemotePortUrlLength(QStringView(entry));
    Require(length16 >= 0 && length16 <= entry.size());
    if (IsAscii(text)) {
        Require(static_cast<std::size_t>(length16) == length);
    }

    const std::optional<TRemotePortUrl> url = ParseRemotePortUrl(text);
    if (url) {
        Require(IsRemotePortEntry(text));
        Require(length == text.size());
        Require(!url->Host.empty() && url->Port != 0);
        Require(text.find('@') == std::string::npos);
        const bool ipv6 = url->Host.find(':') != std::string::npos;
        const std::string again = std::string(RemotePortScheme) + (ipv6 ? "[" : "") + url->Host +
                                  (ipv6 ? "]" : "") + ":" + std::to_string(url->Port);
        const std::optional<TRemotePortUrl> reparsed = ParseRemotePortUrl(again);
        Require(reparsed && reparsed->Host == url->Host && reparsed->Port == url->Port);
    }
    // The problem text and the parser agree, for text that passes through UTF-16 unchanged.
    if (entry.toStdString() == text) {
        const QString problem = RemotePortEntryProblem(entry);
        Require(problem.isEmpty() == (url.has_value() || !HasRemotePortScheme(text)));
    }

    const QString shown = PortEntryDisplayText(entry, maxChars);
    Require(shown.size() <= std::max(maxChars, 1));
    if (!HasLoneSurrogate(entry)) {
        Require(!HasLoneSurrogate(shown));
    }
    // Room enough for all of it: the entry with its user part, the text up to the last '@',
    // hidden.
    const QString full = PortEntryDisplayText(entry, static_cast<int>(entry.size()) + 1);
    const qsizetype at = entry.lastIndexOf(QLatin1Char('@'));
    if (HasRemotePortScheme(QStringView(entry)) && at >= 0) {
        Require(full == entry.left(static_cast<qsizetype>(RemotePortScheme.size())) +
                            QChar(0x2026) + entry.mid(at));
    } else {
        Require(full == entry);
    }

    // Splitting a list loses nothing, and no entry ends inside the address it starts with.
    const TPortMap map = PortMapFromList(entry);
    QStringList joined;
    qsizetype offset = 0;
    for (const TPortEntry &port : map) {
        joined << port.Device;
        if (HasRemotePortScheme(QStringView(port.Device))) {
            Require(RemotePortUrlLength(QStringView(port.Device)) ==
                    RemotePortUrlLength(QStringView(entry).mid(offset)));
        }
        offset += port.Device.size() + 1;
    }
    Require(joined.join(QLatin1Char(':')) == entry);

    QString problem;
    const std::optional<TPortMap> fromFile =
        PortMapFromFileText(QByteArray::fromStdString(text), QStringLiteral("ports"), problem);
    Require(!fromFile || (problem.isEmpty() && !fromFile->empty() && fromFile->size() <= 25));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        FuzzSession(input);
    } else {
        FuzzEntry(input);
    }
    return 0;
}
