#pragma once

// Tests of refused permissions. The superuser passes every permission check, so such a test
// proves nothing when it runs as root, as it does in CI; instead of skipping it there, it runs
// again as an ordinary user.
//
// Called first in such a test: as an ordinary user it returns false and the test goes on. As
// the superuser it runs this one test again, in a child process of the same test program, as the
// user "nobody" with no groups but "nogroup" and a scratch HOME it may write; prints what the
// child printed, records a failure unless the test ran there and passed, and returns true: the
// caller returns at once.
//
//     if (RerunUnprivileged()) {
//         return;
//     }
bool RerunUnprivileged();
