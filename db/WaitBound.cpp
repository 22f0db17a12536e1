#include "db/WaitBound.h"

#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
// After the deadline, how often the waiting sockets are looked for again while the call has not
// returned (it may have been between two waits, or have opened a new connection).
constexpr auto kAgain = std::chrono::milliseconds(100);

#ifdef Q_OS_LINUX

using ThreadId = pid_t;

ThreadId currentThread()
{
    thread_local const ThreadId id = ::gettid();
    return id;
}

// The system call a thread is blocked in, as the kernel shows it: its number and arguments.
struct Blocked {
    long nr = -1;
    unsigned long args[6] = {};
    bool operator==(const Blocked& o) const { return nr == o.nr && std::equal(args, args + 6, o.args); }
};

// False when the thread is not blocked in a system call ("running", or "-1 ..." outside one).
bool readBlocked(ThreadId tid, Blocked* b)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", int(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[256];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    char* p = text;
    char* end = nullptr;
    b->nr = std::strtol(p, &end, 10);
    if (end == p || b->nr < 0)
        return false;
    for (unsigned long& a : b->args) {
        p = end;
        a = std::strtoul(p, &end, 16);
        if (end == p)
            return false;
    }
    return true;
}

// Copies `size` bytes of this process's memory at `address`; false where nothing readable lies
// there (the blocked thread may have moved on, its arrays gone), instead of a fault.
bool copyOwnMemory(unsigned long address, void* to, std::size_t size)
{
    if (address == 0)
        return false;
    iovec local{to, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == ssize_t(size);
}

// The descriptors a blocked system call is waiting on. The arrays poll() and select() read lie
// in the blocked thread's own memory, which is this process's.
std::vector<int> waitedOn(const Blocked& b)
{
    std::vector<int> fds;
    switch (b.nr) {
#ifdef SYS_poll
    case SYS_poll:
#endif
    case SYS_ppoll: {
        pollfd set[16];
        const unsigned long n = std::min<unsigned long>(b.args[1], 16);
        if (n > 0 && copyOwnMemory(b.args[0], set, n * sizeof(pollfd))) {
            for (unsigned long i = 0; i < n; ++i)
                fds.push_back(set[i].fd);
        }
        break;
    }
#ifdef SYS_select
    case SYS_select:
#endif
    case SYS_pselect6: {
        const int n = int(std::min<unsigned long>(b.args[0], FD_SETSIZE));
        // The kernel reads only the words that hold the first n bits.
        const std::size_t bytes = std::size_t((n + 63) / 64) * 8;
        fd_set readable, writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        const bool r = n > 0 && copyOwnMemory(b.args[1], &readable, bytes);
        const bool w = n > 0 && copyOwnMemory(b.args[2], &writable, bytes);
        for (int fd = 0; fd < n; ++fd) {
            if ((r && FD_ISSET(fd, &readable)) || (w && FD_ISSET(fd, &writable)))
                fds.push_back(fd);
        }
        break;
    }
#ifdef SYS_read
    case SYS_read:
#endif
#ifdef SYS_write
    case SYS_write:
#endif
    case SYS_recvfrom:
    case SYS_recvmsg:
    case SYS_sendto:
    case SYS_sendmsg:
    case SYS_connect:
        fds.push_back(int(b.args[0]));
        break;
    default:
        break;
    }
    return fds;
}

bool isStreamSocket(int fd)
{
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
        return false;
    int domain = 0;
    len = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0)
        return false;
    return domain == AF_INET || domain == AF_INET6 || domain == AF_UNIX;
}

// Shuts down the stream sockets the thread is blocked on, if it is blocked on any.
void shutDownWaitedOn(ThreadId tid)
{
    Blocked first;
    if (!readBlocked(tid, &first))
        return;
    std::vector<int> fds = waitedOn(first);
    fds.erase(std::remove_if(fds.begin(), fds.end(), [](int fd) { return fd < 0 || !isStreamSocket(fd); }), fds.end());
    if (fds.empty())
        return;
    // Only while the thread is still in the same wait: the descriptors are then still its own.
    Blocked again;
    if (!readBlocked(tid, &again) || !(again == first))
        return;
    for (const int fd : fds)
        ::shutdown(fd, SHUT_RDWR);
}

#else

using ThreadId = int;

ThreadId currentThread()
{
    return 0;
}

void shutDownWaitedOn(ThreadId)
{
}

#endif

// One thread for every bound of the process: it sleeps until the earliest deadline.
class Watcher {
public:
    static Watcher& instance()
    {
        static Watcher w;
        return w;
    }

    std::uint64_t watch(Clock::time_point due, ThreadId tid)
    {
        std::lock_guard<std::mutex> lock(m_);
        const std::uint64_t id = ++lastId_;
        calls_.emplace(id, Call{due, tid, false});
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        // The watcher is woken only when it would otherwise sleep past this deadline.
        if (due < wake_)
            cv_.notify_all();
        return id;
    }

    bool finish(std::uint64_t id)
    {
        std::lock_guard<std::mutex> lock(m_);
        const auto it = calls_.find(id);
        if (it == calls_.end())
            return false;
        const bool expired = it->second.expired;
        calls_.erase(it);
        return expired;
    }

private:
    struct Call {
        Clock::time_point due;
        ThreadId tid;
        bool expired;
    };

    Watcher() = default;
    ~Watcher()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_);
        while (!stop_) {
            const Clock::time_point now = Clock::now();
            wake_ = Clock::time_point::max();
            for (auto& [id, call] : calls_) {
                if (call.due <= now) {
                    call.expired = true;
                    // Under the lock: the calling thread cannot finish() and go on to close its
                    // sockets (or open others on the same numbers) meanwhile.
                    shutDownWaitedOn(call.tid);
                    call.due = now + kAgain;
                }
                wake_ = std::min(wake_, call.due);
            }
            if (wake_ == Clock::time_point::max())
                cv_.wait(lock);
            else
                cv_.wait_until(lock, wake_);
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::uint64_t, Call> calls_;
    std::uint64_t lastId_ = 0;
    Clock::time_point wake_ = Clock::time_point::max();  // when the watcher wakes next
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

WaitBound::WaitBound(std::chrono::milliseconds limit)
{
    if (limit.count() > 0)
        id_ = Watcher::instance().watch(Clock::now() + limit, currentThread());
}

WaitBound::~WaitBound()
{
    finish();
}

bool WaitBound::finish()
{
    if (id_ != 0) {
        expired_ = Watcher::instance().finish(id_);
        id_ = 0;
    }
    if (!finished_) {
        finished_ = true;
        end_ = Clock::now();
    }
    return expired_;
}

std::chrono::milliseconds WaitBound::waited() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>((finished_ ? end_ : Clock::now()) - start_);
}
