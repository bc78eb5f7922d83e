#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>

class TzqPrjInfo;

// The program takes no arguments of its own beyond these two, which answer without a window.
// Anything else on the command line is ignored.
enum class TCommandLineRequest { Run, Help, Version };
TCommandLineRequest ReadCommandLine(const QStringList &arguments);

// The --help text: what the program is, where it takes its ports from, where it keeps its files
// and where its manual is.
QString UsageText(const TzqPrjInfo &info);

// Whether the window system the toolkit will use has somewhere to show a window, judged from
// the environment and the arguments alone (-platform as the toolkit reads it).
bool DisplayExpected(const QStringList &arguments);

// Answers what the command line asks before the application starts: the usage or the version
// on out, or the one-line reason on err when there is no display. Returns the exit status when
// the program is to end here, nothing when it is to start its window.
std::optional<int> AnswerCommandLine(int argc, char **argv, const TzqPrjInfo &info,
                                     std::ostream &out, std::ostream &err);

// While one exists, the toolkit's start-up messages are held back, and a start-up that fails
// for want of a display (a display that is named but cannot be reached) ends the process with
// the same one line and status 1 rather than an abort. Held messages are passed on when it goes.
class TDisplayStartGuard {
public:
    TDisplayStartGuard();
    ~TDisplayStartGuard();
    TDisplayStartGuard(const TDisplayStartGuard &) = delete;
    TDisplayStartGuard &operator=(const TDisplayStartGuard &) = delete;
};

// The line told when there is no display.
inline constexpr const char *NoDisplayMessage =
    "quendal: no display; set DISPLAY or start it from a desktop";
