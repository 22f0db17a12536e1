#pragma once
// The database thread: the one thread that opens, uses and closes the station's connection
// (a connection belongs to the thread that opened it), so that a database that does not answer
// never stops the screens. Jobs run one after another, in the order they were posted. While no
// database thread runs (tests, tools, the check), the callers run their work directly.
//
// While the station's server is known not to answer (its statements fail at once, Dm_F.h), the
// database thread has the server tried every few seconds: a probe opens a connection of its own
// on a thread of its own (so that no job waits behind it), runs a trivial statement, each
// bounded as every call is, and closes it. When the server answers, the server state says so
// by itself, and the next statement opens the station's connection anew. The server state must
// outlive the database thread (a probe still on its way is waited for when it stops).
#include <functional>
#include <memory>

class QThread;
class QObject;
class QSemaphore;

class DbThread {
public:
    // Starts the thread and makes it the current one.
    DbThread();
    // Stop() and the end of the thread.
    ~DbThread();
    DbThread(const DbThread&) = delete;
    DbThread& operator=(const DbThread&) = delete;

    // Runs the job on the database thread (the job catches what it throws).
    void Post(std::function<void()> job);
    // True on the database thread itself.
    bool IsCurrentThread() const;

    // The end of the database work, however the station ends: what was posted runs to its end
    // (each statement within its own bound), then the thread closes the station's connection
    // itself. From then on nothing more is posted here (Current() is null, so callers run their
    // work directly). Waits at most waitMs (-1: as long as it takes); true once the connection
    // is closed. Called again it only waits again. Not on the database thread itself.
    bool Stop(int waitMs = -1);

    // The database thread of the run, or nullptr.
    static DbThread* Current();

private:
    class Prober;
    void probeIfDue();

    std::unique_ptr<QThread> thread_;
    QObject* worker_ = nullptr;
    std::shared_ptr<QSemaphore> closed_;  // released once the connection is closed
    std::unique_ptr<Prober> prober_;      // last: gone after the thread has stopped
};
