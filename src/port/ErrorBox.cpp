#include "ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace {

QString &Caption() {
    static QString caption;
    return caption;
}

TErrorBoxHandler &Handler() {
    static TErrorBoxHandler handler = [](const QString &text, QWidget *parent) {
        const QString caption = Caption();
        QMessageBox::critical(
            parent, caption.isEmpty() ? QApplication::applicationDisplayName() : caption, text);
    };
    return handler;
}

} // namespace

void ShowErrorBox(const QString &text, QWidget *parent) { Handler()(text, parent); }

void SetErrorBoxCaption(const QString &caption) { Caption() = caption; }

TErrorBoxHandler SetErrorBoxHandler(TErrorBoxHandler handler) {
    TErrorBoxHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}
