/*
 * Gives taps their timestamps, which can step backwards when the system clock is adjusted.
 */
#include "PortTap.h"

#include <chrono>

TPortTap::TTime TPortTap::Now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
