#pragma once

class QWidget;

// Makes SIGTERM, SIGHUP and SIGINT close `window` as its close button does, so that a logout, a
// shutdown, `kill` or Ctrl+C in the terminal saves what the window saves on closing. The signal
// handler only writes the signal's number to a socket; the window is closed from the event
// loop, after any modal dialog or message box in front of it has been closed. Call once.
void CloseOnTerminateSignals(QWidget *window);
