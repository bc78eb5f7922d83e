/*
 * Closes the wake-up descriptor when the session's last holder lets go.
 */
#include "PortSessionShared.h"

#include <unistd.h>

TPortSession::~TPortSession() {
    // Still -1 when no descriptor was ever set.
    if (WakeFd >= 0) {
        ::close(WakeFd);
    }
}
