#pragma once

#include <QString>
#include <functional>

// The program's identity: the folder its program file lies in, its version text and title,
// and the opener of its web page. Exactly one instance exists, PrjInfo.
class TzqPrjInfo {
public:
    TzqPrjInfo();
    ~TzqPrjInfo();

    // Folder of the program file, ending in the path separator.
    QString ExeFolder;

    QString VersionText() const;
    QString ProgramTitle() const;
    // Asks the desktop to open an address (a web address or a file). Returns 0 for an empty
    // address, without asking anything; otherwise 1 when the desktop took it, 0 when not.
    int ShellOpen(const QString &address) const;
    // Opens the manual; when there is none, or nothing could show it, an error box says so and
    // names the manual's file.
    void OpenWebPage() const;
    // The address OpenWebPage opens.
    QString WebPageAddress() const;

    // Replaces the desktop opener (tests never start a browser); returns the one it replaced.
    using TOpener = std::function<bool(const QString &address)>;
    static TOpener SetOpener(TOpener opener);
};

extern TzqPrjInfo *PrjInfo;

// The version text for three numbers, "%d.%d release %d".
QString FormatVersionText(int major, int minor, int release);
