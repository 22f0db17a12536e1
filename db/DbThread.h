#pragma once
// The database thread: the one thread that opens, uses and closes the station's connection
// (a connection belongs to the thread that opened it), so that a database that does not answer
// never stops the screens. Jobs run one after another, in the order they were posted. While no
// database thread runs (tests, tools, the check), the callers run their work directly.
#include <functional>
#include <memory>

class QThread;
class QObject;

class DbThread {
public:
    // Starts the thread and makes it the current one.
    DbThread();
    // Runs what was posted, closes the station's connection on the thread, and stops it.
    ~DbThread();
    DbThread(const DbThread&) = delete;
    DbThread& operator=(const DbThread&) = delete;

    // Runs the job on the database thread (the job catches what it throws).
    void Post(std::function<void()> job);
    // True on the database thread itself.
    bool IsCurrentThread() const;

    // The database thread of the run, or nullptr.
    static DbThread* Current();

private:
    std::unique_ptr<QThread> thread_;
    QObject* worker_ = nullptr;
};
