/*
 * Translates between the program's line settings and the kernel's termios2, and words the messages
 * about them. The pieces serve one sequence: settings are checked for values that cannot be
 * programmed, built into a termios2 on top of the device's current one, and, once the driver has
 * taken them, compared with what it reports back. The functions share no state and make no system
 * calls, so reading and setting the device is left to the caller. Problems and differences come
 * back as text, empty when there is none.
 */
#include "LineSettings.h"

#include <cstdlib>

namespace {

tcflag_t SizeFlag(std::uint16_t dataBits) {
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

int DataBitsOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

// CMSPAR has to be looked at before PARODD alone decides, because mark and space use the same
// PARODD bit as odd and even.
const char *ParityText(tcflag_t cflag) {
    if (!(cflag & PARENB)) {
        return "none";
    }
    if (cflag & CMSPAR) {
        return (cflag & PARODD) ? "mark" : "space";
    }
    return (cflag & PARODD) ? "odd" : "even";
}

bool RateKept(speed_t asked, speed_t kept) {
    const long difference = std::labs(static_cast<long>(asked) - static_cast<long>(kept));
    // Two per cent in whole numbers: with 9600 asked, a difference of 192 passes (192 * 50 = 9600)
    // and 193 does not.
    return difference * 50 <= static_cast<long>(asked);
}

} // namespace

// Only the first problem found is reported. The enum fields are checked too, since they can hold
// numbers that have no enumerator.
std::string LineSettingsProblem(const TLineSettings &settings) {
    if (settings.Baud <= 0) {
        return "baud rate " + std::to_string(settings.Baud) + " is not a positive number";
    }
    if (settings.Parity < 0 || settings.Parity > 4) {
        return "parity " + std::to_string(settings.Parity) + " is not one of 0 to 4";
    }
    if (settings.DataBits < 5 || settings.DataBits > 8) {
        return std::to_string(settings.DataBits) + " data bits is not one of 5 to 8";
    }
    if (settings.StopBits != StopBitsOne && settings.StopBits != StopBitsTwo &&
        settings.StopBits != StopBitsOneAndHalf) {
        return "stop bits " + std::to_string(settings.StopBits) + " is not 1, 2 or 5";
    }
    return {};
}

// Does not check the settings: data bits outside 5 to 8 become 8 and an unknown parity becomes
// none, so LineSettingsProblem() has to be asked beforehand.
termios2 BuildLineTermios(const termios2 &current, const TLineSettings &settings) {
    termios2 t = current;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | TOSTOP);

    // The fields are emptied before new values are OR-ed in. Otherwise old bits would survive: CS8
    // contains the bits of CS6, so a line at eight data bits could not go down to six.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
    // HUPCL lowers DTR and RTS when the last descriptor closes, so even a program that crashed
    // lets go of a modem or a device that watches DTR.
    t.c_cflag |= CLOCAL | CREAD | HUPCL | SizeFlag(settings.DataBits);
    switch (settings.Parity) {
    case 1:
        t.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        t.c_cflag |= PARENB;
        break;
    case 3:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case 4:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    // A UART sends one and a half stop bits for CSTOPB with five data bits and two otherwise;
    // there is no other way to ask for one and a half.
    if (settings.StopBits == StopBitsTwo || settings.StopBits == StopBitsOneAndHalf) {
        t.c_cflag |= CSTOPB;
    }
    if (settings.HardwareFlow) {
        t.c_cflag |= CRTSCTS;
    }
    // An input rate field of 0 makes the input rate follow the output rate.
    t.c_cflag |= BOTHER;
    t.c_ispeed = static_cast<speed_t>(settings.Baud);
    t.c_ospeed = static_cast<speed_t>(settings.Baud);

    // With VMIN 0 a read may return 0 when no data is waiting, which TDeviceTransport::Read()
    // takes for a hang-up. With 1, its non-blocking read gets EAGAIN instead.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

std::string LineTermiosDifference(const termios2 &asked, const termios2 &kept) {
    if (!RateKept(asked.c_ospeed, kept.c_ospeed)) {
        return "baud rate " + std::to_string(asked.c_ospeed) + " became " +
               std::to_string(kept.c_ospeed);
    }
    if (DataBitsOf(asked.c_cflag) != DataBitsOf(kept.c_cflag)) {
        return std::to_string(DataBitsOf(asked.c_cflag)) + " data bits became " +
               std::to_string(DataBitsOf(kept.c_cflag));
    }
    const tcflag_t parityBits = PARENB | PARODD | CMSPAR;
    if ((asked.c_cflag & parityBits) != (kept.c_cflag & parityBits)) {
        return std::string(ParityText(asked.c_cflag)) + " parity became " +
               ParityText(kept.c_cflag);
    }
    if ((asked.c_cflag & CSTOPB) != (kept.c_cflag & CSTOPB)) {
        return (asked.c_cflag & CSTOPB) ? "two stop bits were not kept"
                                        : "one stop bit was not kept";
    }
    const tcflag_t lineBits = CLOCAL | CREAD | CRTSCTS;
    if ((asked.c_cflag & lineBits) != (kept.c_cflag & lineBits)) {
        return "local line, receiver or flow control setting was not kept";
    }
    // These words are compared whole, so flags carried over from the earlier settings must come
    // back unchanged too. HUPCL is not compared, so a driver that drops it is still accepted.
    if (asked.c_iflag != kept.c_iflag || asked.c_oflag != kept.c_oflag ||
        asked.c_lflag != kept.c_lflag) {
        return "raw mode was not kept";
    }
    return {};
}

const char *ParityName(int parity) {
    return parity >= 0 && parity < static_cast<int>(ParityNames.size())
               ? ParityNames[static_cast<std::size_t>(parity)]
               : "";
}

// The table has gaps: 5 gives "1.5", while 0, 3 and 4 are inside the range yet give an empty text,
// as 6 does from outside it.
const char *StopBitsName(int stopBits) {
    return stopBits >= 0 && stopBits < static_cast<int>(StopBitNames.size())
               ? StopBitNames[static_cast<std::size_t>(stopBits)]
               : "";
}

std::string DescribeSettings(const TLineSettings &line) {
    return std::to_string(line.Baud) + " baud, " + std::to_string(line.DataBits) + " data bits, " +
           ParityName(line.Parity) + " parity, " + StopBitsName(line.StopBits) + " stop bits" +
           (line.HardwareFlow ? ", hardware flow control" : "");
}
