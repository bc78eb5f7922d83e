#include "FirstFrame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace {

// Watches the window's native window for its first expose. The widget draws its frame while
// that event is handled, so work posted from here runs once the frame is out.
class TFirstExposeWatch : public QObject {
public:
    TFirstExposeWatch(QWidget *window, std::function<void()> run)
        : QObject(window), m_run(std::move(run)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Expose) {
            if (auto *handle = qobject_cast<QWindow *>(watched); handle && handle->isExposed()) {
                watched->removeEventFilter(this);
                QTimer::singleShot(0, parent(), m_run);
                deleteLater();
            }
        }
        return false;
    }

private:
    std::function<void()> m_run;
};

} // namespace

void AfterFirstFrame(QWidget *window, std::function<void()> work, int latestMs) {
    if (window == nullptr || !work) {
        return;
    }
    // Whichever comes first runs the work; the other finds it gone.
    auto pending = std::make_shared<std::function<void()>>(std::move(work));
    auto run = [pending] {
        if (*pending) {
            const std::function<void()> once = std::move(*pending);
            *pending = nullptr;
            once();
        }
    };
    QTimer::singleShot(latestMs, window, run);
    QWindow *handle = window->windowHandle();
    if (handle == nullptr || (handle->isExposed() && window->isVisible())) {
        QTimer::singleShot(0, window, run);
        return;
    }
    handle->installEventFilter(new TFirstExposeWatch(window, run));
}
