#pragma once

class QLabel;
class QWidget;

// A label on the window's bottom strip for what runs in the background (a capture, a file
// transfer): the look's amber on the strip's own background, hidden until shown.
QLabel *MakeStripLabel(QWidget *strip);
