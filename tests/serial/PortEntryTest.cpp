#include "PortEntry.h"
#include "PortMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace std::string_literals;

const QChar Ellipsis(0x2026);

// Every text the program makes from an entry with a user part: none may hold the password.
TEST(PortEntry, UserPartIsRefusedStaysOneEntryAndIsNeverShown) {
    struct Case {
        const char *name;
        const char *entry;
        const char *secret;
        const char *shown;
    };
    const Case cases[] = {
        {"user and password", "rfc2217://user:secret@127.0.0.1:7000", "secret",
         "rfc2217://…@127.0.0.1:7000"},
        {"user name alone", "rfc2217://secret@lab-pi:3001", "secret", "rfc2217://…@lab-pi:3001"},
        {"password with colons and digits", "rfc2217://u:se:12:cret@h:7000", "se:12:cret",
         "rfc2217://…@h:7000"},
        {"password with an @", "rfc2217://u:sec@ret@h:7000", "sec@ret", "rfc2217://…@h:7000"},
        {"IPv6 host", "rfc2217://u:secret@[::1]:7000", "secret", "rfc2217://…@[::1]:7000"},
        {"scheme in capitals", "RFC2217://u:secret@h:1", "secret", "RFC2217://…@h:1"},
        {"no port", "rfc2217://u:secret@h", "secret", "rfc2217://…@h"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString entry = QString::fromUtf8(c.entry);
        const QString secret = QString::fromUtf8(c.secret);
        EXPECT_TRUE(IsRemotePortEntry(c.entry));
        EXPECT_FALSE(ParseRemotePortUrl(c.entry).has_value());

        const QString problem = RemotePortEntryProblem(entry);
        EXPECT_TRUE(problem.startsWith(QString::fromUtf8(c.shown) + QStringLiteral(": ")))
            << problem.toStdString();
        EXPECT_TRUE(problem.contains(QStringLiteral("user name or password")))
            << problem.toStdString();
        EXPECT_TRUE(problem.contains(QStringLiteral("no authentication"))) << problem.toStdString();
        EXPECT_FALSE(problem.contains(secret));
        EXPECT_EQ(PortEntryDisplayText(entry, 200), QString::fromUtf8(c.shown));

        // Followed by a device and by another address, the entry stays whole in a list.
        for (const QString &next :
             {QStringLiteral("/dev/ttyS0"), QStringLiteral("rfc2217://other:2")}) {
            SCOPED_TRACE(next.toStdString());
            const QString list = entry + QLatin1Char(':') + next;
            EXPECT_EQ(RemotePortUrlLength(list.toStdString()), std::strlen(c.entry));
            EXPECT_EQ(RemotePortUrlLength(QStringView(list)), entry.size());
            const TPortMap map = PortMapFromList(list);
            ASSERT_EQ(map.size(), 2u);
            EXPECT_EQ(map[0].Device, entry);
            EXPECT_EQ(map[1].Device, next);
            for (const TPortEntry &port : map) {
                EXPECT_FALSE(port.Description.contains(secret)) << port.Description.toStdString();
            }
        }

        // A port-map file line with the same entry.
        QString fileProblem;
        const auto fromFile =
            PortMapFromFileText(QByteArray(c.entry) + '\n', QStringLiteral("ports"), fileProblem);
        ASSERT_TRUE(fromFile.has_value());
        ASSERT_EQ(fromFile->size(), 1u);
        EXPECT_FALSE(fromFile->front().Description.contains(secret));
    }

    const TPortMap map =
        PortMapFromList(QStringLiteral("rfc2217://user:secret@127.0.0.1:7000:/dev/ttyS0"));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0].Device, QStringLiteral("rfc2217://user:secret@127.0.0.1:7000"));
    EXPECT_EQ(map[1].Device, QStringLiteral("/dev/ttyS0"));

    // A malformed port-map line is quoted in the file's problem text: without the password.
    QString problem;
    EXPECT_FALSE(PortMapFromFileText("rfc2217://u:secret@h:1 x\n", QStringLiteral("ports"), problem)
                     .has_value());
    EXPECT_TRUE(problem.contains(QStringLiteral("rfc2217://…@h:1 x"))) << problem.toStdString();
    EXPECT_FALSE(problem.contains(QStringLiteral("secret")));
}

TEST(PortEntry, ProblemTextSaysWhatIsWrong) {
    struct Case {
        const char *name;
        std::string entry;
        const char *problem; // empty: the entry is fine or not a remote one
    };
    const Case cases[] = {
        {"name and port", "rfc2217://lab-pi:3001", ""},
        {"IPv6 in brackets", "rfc2217://[fe80::1]:3001", ""},
        {"device path", "/dev/ttyS0", ""},
        {"empty host", "rfc2217://:3001", "names no host"},
        {"empty brackets", "rfc2217://[]:3001", "not an IPv6 address"},
        {"no port", "rfc2217://h", "no port number"},
        {"empty port", "rfc2217://h:", "no port number"},
        {"IPv6 host without a port", "rfc2217://[::1]", "no port number"},
        {"port 0", "rfc2217://h:0", "1 to 65535"},
        {"port too large", "rfc2217://h:65536", "1 to 65535"},
        {"port of six digits", "rfc2217://h:000080", "1 to 65535"},
        {"junk after the port", "rfc2217://h:12x", "1 to 65535"},
        {"second port", "rfc2217://h:12:34", "1 to 65535"},
        {"text between bracket and port", "rfc2217://[::1]x:1", "1 to 65535"},
        {"IPv6 without brackets", "rfc2217://::1:3001", "must stand in brackets"},
        {"IPv6 with a hex start without brackets", "rfc2217://fe80::1:3001",
         "must stand in brackets"},
        {"unclosed bracket", "rfc2217://[::1:3001", "not closed"},
        {"name in brackets", "rfc2217://[host]:3001", "not an IPv6 address"},
        {"stray bracket", "rfc2217://ho]st:3001", "a bracket"},
        {"blank in the host", "rfc2217://my host:3001", "a blank"},
        {"tab in the host", "rfc2217://my\thost:3001", "a blank"},
        // The name lookup reads a host up to a zero byte: what follows one must not be
        // dropped in silence, and an address in brackets with one is no address.
        {"zero byte in the host", "rfc2217://h\0x:3001"s, "control character"},
        {"zero byte after an IPv6 address", "rfc2217://[::1\0x]:3001"s, "not an IPv6 address"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString entry = QString::fromStdString(c.entry);
        const QString problem = RemotePortEntryProblem(entry);
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, QString()) << problem.toStdString();
        } else {
            EXPECT_TRUE(problem.startsWith(entry + QStringLiteral(": "))) << problem.toStdString();
            EXPECT_TRUE(problem.contains(QString::fromUtf8(c.problem))) << problem.toStdString();
        }
        // The parser and the problem text agree on what is well-formed.
        if (HasRemotePortScheme(c.entry)) {
            EXPECT_EQ(ParseRemotePortUrl(c.entry).has_value(), problem.isEmpty());
        }
    }
}

TEST(PortEntry, DisplayTextLosesItsMiddle) {
    struct Case {
        const char *name;
        QString entry;
        int maxChars;
        QString shown;
    };
    const Case cases[] = {
        {"short enough", QStringLiteral("/dev/ttyS0"), 20, QStringLiteral("/dev/ttyS0")},
        {"exactly the limit", QStringLiteral("abcdef"), 6, QStringLiteral("abcdef")},
        {"odd limit", QStringLiteral("abcdefghij"), 5, QStringLiteral("ab…ij")},
        {"even limit keeps more of the end", QStringLiteral("abcdefghij"), 6,
         QStringLiteral("ab…hij")},
        {"limit 1", QStringLiteral("abc"), 1, QString(Ellipsis)},
        {"limit 0 still shows that something was there", QStringLiteral("abc"), 0,
         QString(Ellipsis)},
        {"user part hidden before eliding", QStringLiteral("rfc2217://user:secret@host:7000"), 15,
         QStringLiteral("rfc2217…st:7000")},
        // Both cuts fall inside a surrogate pair; the pairs go whole.
        {"characters outside the basic plane", QString::fromUtf8("a😀bcdefg😀z"), 5,
         QStringLiteral("a…z")},
        {"a device path keeps its @", QStringLiteral("/dev/serial/by-id/usb@1"), 100,
         QStringLiteral("/dev/serial/by-id/usb@1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortEntryDisplayText(c.entry, c.maxChars), c.shown);
    }

    // A runaway host name gives short texts everywhere the entry is shown.
    const QString longHost(60000, QLatin1Char('h'));
    for (const QString &entry : {QStringLiteral("rfc2217://") + longHost + QStringLiteral(":7000"),
                                 QStringLiteral("rfc2217://") + longHost + QStringLiteral(":0")}) {
        const QString shown = PortEntryDisplayText(entry, 60);
        EXPECT_EQ(shown.size(), 60);
        EXPECT_TRUE(shown.startsWith(QStringLiteral("rfc2217://hhh")));
        EXPECT_TRUE(shown.contains(Ellipsis));
        EXPECT_TRUE(shown.endsWith(entry.right(10)));
        EXPECT_LT(RemotePortEntryProblem(entry).size(), 200);
        const TPortMap map = PortMapFromList(entry + QStringLiteral(":/dev/ttyS0"));
        ASSERT_EQ(map.size(), 2u);
        EXPECT_EQ(map[0].Device, entry);
        EXPECT_LE(map[0].Description.size(), 200);
    }
}

} // namespace
