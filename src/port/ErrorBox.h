#pragma once

#include <QString>
#include <exception>
#include <functional>

class QWidget;

// The standard error box: shows the text of a failure and lets the program go on.
void ShowErrorBox(const QString &text, QWidget *parent = nullptr);
inline void ShowErrorBox(const std::exception &failure, QWidget *parent = nullptr) {
    ShowErrorBox(QString::fromLocal8Bit(failure.what()), parent);
}

// The caption of the box: the program's title, given once at start-up. Until then it is the
// application's name.
void SetErrorBoxCaption(const QString &caption);

// Replaces the box (tests record the texts instead of showing a modal box). Returns the old one.
using TErrorBoxHandler = std::function<void(const QString &text, QWidget *parent)>;
TErrorBoxHandler SetErrorBoxHandler(TErrorBoxHandler handler);
