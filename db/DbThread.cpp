#include "db/DbThread.h"

#include "db/Dm_F.h"

#include <QMetaObject>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {
std::atomic<DbThread*> current{nullptr};
}

// Tries the server on a connection of its own, one try at a time, on its own thread.
class DbThread::Prober {
public:
    Prober() : thread_([this] { run(); }) {}
    ~Prober()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    // A try with these installation values, reporting to `state`; nothing while one is on its way.
    void Request(const InstallConfig& config, db::ServerState* state)
    {
        std::lock_guard<std::mutex> lock(m_);
        if (busy_ || wanted_)
            return;
        wanted_ = config;
        state_ = state;
        cv_.notify_all();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || wanted_; });
            if (stop_)
                return;
            const InstallConfig config = *wanted_;
            db::ServerState* const state = state_;
            wanted_.reset();
            busy_ = true;
            lock.unlock();
            {
                TDm_Grd probe(config, QStringLiteral("auc-probe"));
                probe.SetServerState(state);
                probe.Probe();
            }
            lock.lock();
            busy_ = false;
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::optional<InstallConfig> wanted_;
    db::ServerState* state_ = nullptr;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

DbThread::DbThread() : thread_(std::make_unique<QThread>()), prober_(std::make_unique<Prober>())
{
    thread_->setObjectName(QStringLiteral("database"));
    worker_ = new QObject;
    worker_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
    current = this;
    // The probe's clock runs on the database thread, between jobs.
    Post([this] {
        auto* tick = new QTimer(worker_);
        tick->setInterval(TDm_Grd::RetryInterval);
        QObject::connect(tick, &QTimer::timeout, worker_, [this] { probeIfDue(); });
        tick->start();
    });
}

void DbThread::probeIfDue()
{
    // Not once the thread is stopping; and only while the server is known not to answer.
    if (current.load() != this || !Dm_Grd || Dm_Grd->State().Answers() || Dm_Grd->Config().driver == u"sqlite")
        return;
    prober_->Request(Dm_Grd->Config(), &Dm_Grd->State());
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
