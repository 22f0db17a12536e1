#pragma once
// A limit on one call into a database driver, kept from outside the driver.
//
// Once a statement is on its way, the network drivers wait for the server's answer for as long
// as their socket stays open: libpq (Qt's PostgreSQL driver, and psqlODBC on top of it) waits in
// poll() without a limit of its own. TCP keepalive and tcp_user_timeout end that wait only when
// the peer's network stack stops acknowledging; a line on which data is taken in and never
// answered (a router or relay that holds it) leaves the driver waiting for good.
//
// A WaitBound made just before the call gives it a deadline. When the deadline passes with the
// call still running, the sockets the calling thread is waiting on are shut down (not closed:
// the driver still owns them), so the driver sees its connection end and returns with an error.
// finish() then says that the call got no answer in time; the connection is of no further use.
//
// Linux: the waiting sockets are read from /proc/self/task/<thread>/syscall (the system call the
// thread is blocked in, and its descriptors). Elsewhere only expired() is kept, and the drivers'
// own timeouts bound the wait.
#include <chrono>
#include <cstdint>

class WaitBound {
public:
    // A limit of zero or less sets no deadline.
    explicit WaitBound(std::chrono::milliseconds limit);
    ~WaitBound();  // finish()
    WaitBound(const WaitBound&) = delete;
    WaitBound& operator=(const WaitBound&) = delete;

    // The call has returned: the watch ends (no socket is shut down after this), and the result
    // says whether the deadline passed while the call was running. Later calls say the same.
    bool finish();
    // How long the call took: from the bound's making to finish() (or to now, before it).
    std::chrono::milliseconds waited() const;

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point end_{};
    std::uint64_t id_ = 0;  // 0: not watched (no limit, or finished)
    bool expired_ = false;
    bool finished_ = false;
};
