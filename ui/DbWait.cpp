#include "ui/DbWait.h"

#include "db/DbThread.h"
#include "db/Dm_F.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QSemaphore>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <exception>
#include <memory>

namespace ui {
namespace {

// Drops the operator's input aimed at the waiting screen while a job runs: it would otherwise
// be applied after the wait, to whatever the screen shows then. The waiting screen is every
// window on the display when the wait began (the active one, and those under it). A window
// opened during the wait (the link watch's message, a question, any box) is a modal window of
// its own and takes its input as always: otherwise nothing could close it, and the wait could
// not end, as its loop returns only once the box has been answered.
class InputDrop : public QObject {
public:
    InputDrop()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            waiting_.append(w);
            if (QWindow* handle = w->windowHandle())
                waiting_.append(handle);
        }
        qApp->installEventFilter(this);
    }
    ~InputDrop() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::Wheel:
            return aimedAtWaitingScreen(target);
        default:
            return false;
        }
    }

private:
    // The window an event goes to: a widget's window, a window system window's top, or for
    // anything else (a shortcut's action) the first of its parents that is one of these.
    static QObject* windowOf(QObject* target)
    {
        for (QObject* o = target; o; o = o->parent()) {
            if (o->isWidgetType())
                return static_cast<QWidget*>(o)->window();
            if (o->isWindowType()) {
                auto* w = static_cast<QWindow*>(o);
                while (w->parent())
                    w = w->parent();
                return w;
            }
        }
        return nullptr;
    }
    bool aimedAtWaitingScreen(QObject* target) const
    {
        const QObject* window = windowOf(target);
        if (!window)
            return true;  // nothing tells where it goes: it waits with the screen
        for (const QPointer<QObject>& w : waiting_) {
            if (w == window)
                return true;
        }
        return false;
    }

    QList<QPointer<QObject>> waiting_;
};

// The wait sign: a box over the waiting screen (the window active when the wait began) and the
// busy cursor. A box opened during the wait is active by the time the sign shows; the sign
// stays off it, as it would cover the box's own button.
class WaitSign {
public:
    WaitSign() : window_(QApplication::activeWindow()) {}
    ~WaitSign()
    {
        if (label_)
            delete label_;
        if (cursor_)
            QApplication::restoreOverrideCursor();
    }
    void show()
    {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        cursor_ = true;
        QWidget* window = window_;
        if (!window || !window->isVisible())
            return;
        label_ = new QLabel(QStringLiteral("데이터베이스 응답을 기다리는 중입니다..."), window);
        label_->setObjectName(QStringLiteral("dbWaitSign"));
        label_->setAccessibleName(label_->text());
        label_->setAlignment(Qt::AlignCenter);
        label_->setStyleSheet(QStringLiteral("background: #ffffc0; border: 2px solid #404040; font-size: 16pt;"));
        label_->resize(window->width() * 3 / 4, 60);
        label_->move((window->width() - label_->width()) / 2, (window->height() - label_->height()) / 2);
        label_->show();
        label_->raise();
    }

private:
    QPointer<QWidget> window_;
    QPointer<QLabel> label_;
    bool cursor_ = false;
};

}  // namespace

DbThread* DatabaseThread()
{
    DbThread* thread = DbThread::Current();
    return thread && !thread->IsCurrentThread() ? thread : nullptr;
}

void WaitForDatabase(const std::function<void()>& job)
{
    DbThread* thread = DatabaseThread();
    if (!thread) {
        job();
        return;
    }

    struct State {
        std::atomic<bool> done{false};
        std::exception_ptr error;
        QSemaphore finished;  // released once the job has run
    };
    auto state = std::make_shared<State>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    // The job is never abandoned: it refers to the caller's values, and it ends by the
    // connection's own bounds ([database] timeout).
    thread->Post([state, &job, waiting] {
        try {
            TDm_Grd::AsOneJob(job);
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        state->finished.release();
        QMetaObject::invokeMethod(
            qApp,
            [waiting] {
                if (waiting)
                    waiting->quit();
            },
            Qt::QueuedConnection);
    });

    {
        const InputDrop drop;
        WaitSign sign;
        QTimer later;
        later.setSingleShot(true);
        QObject::connect(&later, &QTimer::timeout, [&sign] { sign.show(); });
        later.start(300);
        while (!state->done) {
            // Once the application ends (the session's SIGTERM) its event loops return at
            // once: the command still gets its answer, blocking here (within the job's bound).
            if (loop.exec() == -1 && !state->done)
                state->finished.acquire();
        }
    }
    if (Dm_Grd)
        Dm_Grd->State().Refresh();
    if (state->error)
        std::rethrow_exception(state->error);
}

}  // namespace ui
