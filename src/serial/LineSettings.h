#pragma once

// The kernel's termios2 carries any baud rate (BOTHER). Its header clashes with the C library's
// <termios.h>, so units that include this one must not include that.
#include <asm/termbits.h>

#include "LineSettingsValues.h"

#include <string>

// Why the settings cannot be programmed at all (an empty text when they can).
std::string LineSettingsProblem(const TLineSettings &settings);

// Raw mode on top of `current`: no echo, no canonical input, no signals, no output processing,
// no software flow control, RTS/CTS flow control as `settings` asks, no parity marking or
// stripping, VMIN 1 and VTIME 0, CLOCAL and CREAD, the baud rate as BOTHER in both directions. Only
// the fields that matter are touched, so flags this code knows nothing about keep their values.
// Makes no system calls.
termios2 BuildLineTermios(const termios2 &current, const TLineSettings &settings);

// Compares what the driver kept with what was asked. Returns an empty text when every setting
// that matters was kept (a baud rate within 2 per cent counts as kept, as UART clocks round),
// otherwise a description of the first difference.
std::string LineTermiosDifference(const termios2 &asked, const termios2 &kept);
