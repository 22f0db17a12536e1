#include "db/DbThread.h"

#include "db/Dm_F.h"

#include <QMetaObject>
#include <QObject>
#include <QSemaphore>
#include <QThread>

namespace {
DbThread* current = nullptr;
}

DbThread::DbThread() : thread_(std::make_unique<QThread>())
{
    thread_->setObjectName(QStringLiteral("database"));
    worker_ = new QObject;
    worker_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
    current = this;
}

DbThread::~DbThread()
{
    Stop();
    thread_->quit();
    thread_->wait();
}

bool DbThread::Stop(int waitMs)
{
    if (current == this)
        current = nullptr;
    if (!closed_) {
        // Posted after everything else: the jobs run in the order they were posted.
        closed_ = std::make_shared<QSemaphore>();
        Post([closed = closed_] {
            if (Dm_Grd)
                Dm_Grd->CloseConnection();
            closed->release();
        });
    }
    if (!closed_->tryAcquire(1, waitMs))
        return false;
    closed_->release();  // a later call finds it closed at once
    return true;
}

void DbThread::Post(std::function<void()> job)
{
    QMetaObject::invokeMethod(worker_, std::move(job), Qt::QueuedConnection);
}

bool DbThread::IsCurrentThread() const
{
    return QThread::currentThread() == thread_.get();
}

DbThread* DbThread::Current()
{
    return current;
}
