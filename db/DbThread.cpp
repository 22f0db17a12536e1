/*
 * Runs posted jobs in order on one thread by queuing them to a worker object that lives there.
 */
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
    if (current == this)
        current = nullptr;
    // The closing job is queued last, so its release means the earlier jobs are done; quitting
    // before that could drop them. Destroying this object on its own thread would wait forever.
    QSemaphore closed;
    Post([&closed] {
        if (Dm_Grd)
            Dm_Grd->CloseConnection();
        closed.release();
    });
    closed.acquire();
    thread_->quit();
    thread_->wait();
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
