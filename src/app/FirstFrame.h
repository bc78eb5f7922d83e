#pragma once

#include <functional>

class QWidget;

// Runs `work` once, from the event loop, right after the top-level `window` has drawn its first
// frame, so that work the first frame does not need does not hold the window back. Call it once
// the window has been shown. A window that is not put on the screen within `latestMs` (shown
// minimised, or on another desktop) gets the work done then anyway; a window that is not shown
// at all, or is on the screen already, gets it at the next turn of the event loop. The work is
// dropped if the window goes away first.
void AfterFirstFrame(QWidget *window, std::function<void()> work, int latestMs = 1000);
