#include "LineSettings.h"

#include <gtest/gtest.h>

namespace {

// A termios as a cooked terminal leaves it: canonical input with echo, output processing,
// software flow control, CR-to-NL mapping, hardware flow control and a standard rate.
termios2 CookedTermios() {
    termios2 t{};
    t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | PARMRK | INPCK | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    t.c_cflag = B9600 | CS7 | PARENB | CRTSCTS | HUPCL;
    t.c_ispeed = 9600;
    t.c_ospeed = 9600;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
    return t;
}

// Settings as the stored values, out-of-range ones included.
TLineSettings Line(std::int32_t baud, int parity, int dataBits, int stopBits) {
    return {baud, static_cast<TParity>(parity), static_cast<std::uint16_t>(dataBits),
            static_cast<TStopBits>(stopBits)};
}

TEST(LineSettings, BuildsRawTermiosForEachSetting) {
    struct Case {
        const char *name;
        TLineSettings settings;
        tcflag_t size;
        tcflag_t parityBits; // PARENB | PARODD | CMSPAR as expected
        bool twoStopBits;
    };
    const Case cases[] = {
        {"8N1 at 115200", Line(115200, 0, 8, 1), CS8, 0, false},
        {"7 odd 1", Line(9600, 1, 7, 1), CS7, PARENB | PARODD, false},
        {"7 even 2", Line(9600, 2, 7, 2), CS7, PARENB, true},
        {"8 mark 1", Line(19200, 3, 8, 1), CS8, PARENB | PARODD | CMSPAR, false},
        {"8 space 1", Line(19200, 4, 8, 1), CS8, PARENB | CMSPAR, false},
        {"5 data bits, one and a half stop bits", Line(300, 0, 5, 5), CS5, 0, true},
        {"6 data bits", Line(1200, 0, 6, 1), CS6, 0, false},
        {"non-standard rate 250000", Line(250000, 0, 8, 1), CS8, 0, false},
        {"rate above the standard table", Line(3000000, 0, 8, 1), CS8, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const termios2 t = BuildLineTermios(CookedTermios(), c.settings);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
        EXPECT_EQ(t.c_cflag & CIBAUD, 0u) << "the input rate must follow the output rate";
        EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(c.settings.Baud));
        EXPECT_EQ(t.c_ispeed, static_cast<speed_t>(c.settings.Baud));

        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_NE(t.c_cflag & HUPCL, 0u) << "closing must lower DTR and RTS, even after a crash";
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP | PARMRK | INPCK | BRKINT),
                  0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        // Output flags the raw mode does not concern stay as they were.
        EXPECT_EQ(t.c_oflag & ONLCR, static_cast<tcflag_t>(ONLCR));
    }
}

TEST(LineSettings, NamesSettingsThatCannotBeProgrammed) {
    struct Case {
        const char *name;
        TLineSettings settings;
        bool acceptable;
    };
    const Case cases[] = {
        {"defaults", {}, true},
        {"zero baud", Line(0, 0, 8, 1), false},
        {"negative baud", Line(-9600, 0, 8, 1), false},
        {"parity 5", Line(9600, 5, 8, 1), false},
        {"parity -1", Line(9600, -1, 8, 1), false},
        {"4 data bits", Line(9600, 0, 4, 1), false},
        {"9 data bits", Line(9600, 0, 9, 1), false},
        {"stop bits 0", Line(9600, 0, 8, 0), false},
        {"stop bits 3", Line(9600, 0, 8, 3), false},
        {"stop bits 4", Line(9600, 0, 8, 4), false},
        {"stop bits 5", Line(9600, 0, 8, 5), true},
        {"space parity, 5 data bits", Line(110, 4, 5, 2), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LineSettingsProblem(c.settings).empty(), c.acceptable)
            << LineSettingsProblem(c.settings);
    }
}

TEST(LineSettings, HardwareFlowControlAndARoundedRateAreToldApart) {
    TLineSettings flow = Line(921600, 0, 8, 1);
    flow.HardwareFlow = true;
    const termios2 asked = BuildLineTermios(CookedTermios(), flow);
    EXPECT_NE(asked.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(asked.c_ospeed, 921600u);
    EXPECT_EQ(BuildLineTermios(asked, Line(921600, 0, 8, 1)).c_cflag & CRTSCTS, 0u);

    termios2 dropped = asked;
    dropped.c_cflag &= ~CRTSCTS;
    EXPECT_FALSE(LineTermiosDifference(asked, dropped).empty()) << "flow control was dropped";
    // A refusal of a rate names the rate asked and the rate the driver made of it.
    termios2 rounded = asked;
    rounded.c_ospeed = 1000000;
    const std::string difference = LineTermiosDifference(asked, rounded);
    EXPECT_NE(difference.find("921600"), std::string::npos) << difference;
    EXPECT_NE(difference.find("1000000"), std::string::npos) << difference;
    EXPECT_NE(DescribeSettings(flow).find("921600 baud"), std::string::npos);
    EXPECT_NE(DescribeSettings(flow).find("hardware flow control"), std::string::npos);
    EXPECT_EQ(DescribeSettings(Line(921600, 0, 8, 1)).find("flow"), std::string::npos);
}

TEST(LineSettings, FindsWhatTheDriverDidNotKeep) {
    const termios2 asked = BuildLineTermios(CookedTermios(), Line(250000, 3, 7, 2));
    struct Case {
        const char *name;
        void (*change)(termios2 &);
        bool kept;
    };
    const Case cases[] = {
        {"everything kept", [](termios2 &) {}, true},
        {"rate rounded by 1 per cent", [](termios2 &t) { t.c_ospeed = 252500; }, true},
        {"rate 3 per cent off", [](termios2 &t) { t.c_ospeed = 242500; }, false},
        {"rate fell back to 9600", [](termios2 &t) { t.c_ospeed = 9600; }, false},
        {"data bits forced to 8", [](termios2 &t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS8; },
         false},
        {"parity dropped", [](termios2 &t) { t.c_cflag &= ~PARENB; }, false},
        {"mark became odd", [](termios2 &t) { t.c_cflag &= ~CMSPAR; }, false},
        {"second stop bit dropped", [](termios2 &t) { t.c_cflag &= ~CSTOPB; }, false},
        {"hardware flow control left on", [](termios2 &t) { t.c_cflag |= CRTSCTS; }, false},
        {"echo left on", [](termios2 &t) { t.c_lflag |= ECHO; }, false},
        {"rate encoded as a standard constant",
         [](termios2 &t) { t.c_cflag = (t.c_cflag & ~CBAUD) | B38400; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        termios2 kept = asked;
        c.change(kept);
        const std::string difference = LineTermiosDifference(asked, kept);
        EXPECT_EQ(difference.empty(), c.kept) << difference;
    }
}

} // namespace
