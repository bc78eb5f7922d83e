#pragma once

// Posts one wake-up to an event descriptor, or takes all that were posted.
void PostEvent(int fd);
void TakeEvents(int fd);

// The descriptor through which a port's threads tell the owner's thread to look at their
// sessions. The threads share it, so one that outlives its port still writes to a descriptor of
// its own.
struct TPortNotice {
    TPortNotice();
    ~TPortNotice();
    TPortNotice(const TPortNotice &) = delete;
    TPortNotice &operator=(const TPortNotice &) = delete;
    void Post() const { PostEvent(Fd); }

    int Fd = -1;
};
