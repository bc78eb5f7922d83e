#include "ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace {

QString &Caption() {
    static QString caption;
    return caption;
}

TErrorBoxHandler &Handler() {
    // The box is shown without a loop of its own: the caller goes on at once, the window keeps
    // its events (a port's data, a terminate signal), and the box frees itself when closed.
    static TErrorBoxHandler handler = [](const QString &text, QWidget *parent) {
        const QString caption = Caption();
        auto *box =
            new QMessageBox(QMessageBox::Critical,
                            caption.isEmpty() ? QApplication::applicationDisplayName() : caption,
                            text, QMessageBox::Ok, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        box->show();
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
