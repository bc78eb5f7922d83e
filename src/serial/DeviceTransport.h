#pragma once

#include "PortTransport.h"

#include <memory>
#include <string>

// A local serial device: a character device programmed through termios, held for exclusive use
// while open. Modem lines and counters come from `lineDevice` (the system's ioctls, or a
// scripted stand-in in tests).
class TDeviceTransport : public TPortTransport {
public:
    TDeviceTransport(std::string path, std::shared_ptr<TLineDevice> lineDevice);
    ~TDeviceTransport() override;

    void Open(const TLineSettings &line) override;
    TLineProgress BeginLine(const TLineSettings &current, const TLineSettings &next,
                            std::string &refusal) override;
    void Close() override;

    const std::string &Name() const override { return m_path; }
    std::string Kind() const override { return m_isPty ? "pseudo-terminal" : ""; }

    int PollFd() const override { return m_fd; }
    long Read(char *buffer, std::size_t size, std::string &reason) override;
    long Write(const char *data, std::size_t size, std::string &reason) override;
    void DiscardOutput() override;

    bool SetControlLine(TControlLine line, bool raised, std::string &failure) override;
    bool SetBreak(bool on, std::string &failure) override;
    bool HoldsOutputForCts() const override { return true; }

    bool ReadModemLines(TModemLines &lines) override;
    bool ReadCounters(TLineCounters &counters) override;
    std::size_t SystemQueued() override;

private:
    [[noreturn]] void Fail(const std::string &text) const;
    void ProgramLine(const TLineSettings &next);
    TLineDevice &ModemLines() const;

    std::string m_path;
    std::shared_ptr<TLineDevice> m_lineDevice;
    int m_fd = -1;
    bool m_locked = false;
    bool m_isPty = false;
    bool m_raised = false; // DTR and RTS were raised by Open
};

// The system's access to the modem lines, counters and break state of a device (TIOCMGET,
// TIOCGICOUNT, TIOCMBIS/TIOCMBIC, TIOCSBRK/TIOCCBRK).
std::shared_ptr<TLineDevice> SystemLineDevice();
