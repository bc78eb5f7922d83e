#include "ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace {

TErrorBoxHandler &Handler() {
    static TErrorBoxHandler handler = [](const QString &text, QWidget *parent) {
        QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
    };
    return handler;
}

} // namespace

void ShowErrorBox(const QString &text, QWidget *parent) { Handler()(text, parent); }

TErrorBoxHandler SetErrorBoxHandler(TErrorBoxHandler handler) {
    TErrorBoxHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}
