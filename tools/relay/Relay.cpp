/*
 * Accepts loopback connections on one thread and pairs each with its own connection to the target
 * port. Each pair runs two directions, and each direction runs a reader thread and a writer thread
 * joined by a queue. A chunk is stamped on arrival, shown to the commit cut, queued, and sent once
 * its time has come and the gate is open. The gate, the turn count and the armed cut are shared by
 * every connection, so a freeze stops them together and one cut serves a single commit.
 */
#include "tools/relay/Relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;  // empty: the sender closed its side
};

// One direction of one connection: a reader that stamps what arrives and a writer that sends
// it on when its time has come, in order. `pass` may hold a chunk back.
class Direction {
public:
    using Pass = std::function<bool(const std::vector<char>&)>;
    Direction(int from, int to, std::chrono::microseconds delay, std::function<void()> onData, RelayGate* gate,
              Pass pass = {})
        : from_(from), to_(to), delay_(delay), onData_(std::move(onData)), pass_(std::move(pass)), gate_(gate)
    {
        // The threads start in the body, not in the initialiser list, because they use the queue,
        // the mutex and the callbacks at once.
        reader_ = std::thread([this] { read(); });
        writer_ = std::thread([this] { write(); });
    }
    // Joins only; it ends neither thread. The owner must first shut the sockets down, so that recv
    // returns and the reader queues the closing chunk on which the writer stops.
    ~Direction()
    {
        reader_.join();
        writer_.join();
    }

private:
    void read()
    {
        std::vector<char> buf(65536);
        for (;;) {
            const ssize_t n = ::recv(from_, buf.data(), buf.size(), 0);
            // The due time counts from arrival, so delays don't add up: with 5 ms, chunks read at
            // 0 and 2 ms are due at 5 and 7 ms, not 5 and 10.
            Chunk c{Clock::now() + delay_, {}};
            if (n > 0) {
                onData_();
                c.bytes.assign(buf.begin(), buf.begin() + n);
                // A chunk held back is never queued. The reader goes on to the next recv, which
                // reports the end once the sockets have been shut down.
                if (pass_ && !pass_(c.bytes))
                    continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_);
                queue_.push_back(std::move(c));
            }
            cv_.notify_one();
            // An error counts as a close: both queue an empty chunk, behind the data already read,
            // so that data is handled first.
            if (n <= 0)
                return;
        }
    }
    void write()
    {
        for (;;) {
            Chunk c;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [this] { return !queue_.empty(); });
                c = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!c.bytes.empty())
                std::this_thread::sleep_until(c.due);
            // The gate is checked after the delay, so a chunk that came due during a freeze goes
            // out as soon as the gate opens.
            gate_->waitOpen();
            // Only the sending half is closed, so the opposite direction can still deliver an
            // answer.
            if (c.bytes.empty()) {
                ::shutdown(to_, SHUT_WR);
                return;
            }
            std::size_t sent = 0;
            while (sent < c.bytes.size()) {
                // send may take only part of a chunk, hence the loop. MSG_NOSIGNAL turns a closed
                // peer into an error return instead of a SIGPIPE that would end the process.
                const ssize_t n = ::send(to_, c.bytes.data() + sent, c.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += std::size_t(n);
            }
        }
    }

    int from_, to_;
    std::chrono::microseconds delay_;
    std::function<void()> onData_;
    Pass pass_;
    RelayGate* gate_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Chunk> queue_;
    std::thread reader_, writer_;
};

// Turns off Nagle's algorithm, which could hold small writes back and add waiting time beyond the
// configured delay.
void noDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

struct DelayRelay::Link {
    int client = -1, server = -1;
    // A commit went on to the server: what becomes of its answer (Off: nothing).
    std::atomic<CommitCut> commitPassed{CommitCut::Off};
    std::unique_ptr<Direction> up, down;
    // The order matters: shutdown wakes the readers, the resets join the threads, and only then
    // are the descriptors closed, so no thread can use a number the system has given out again.
    ~Link()
    {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
        up.reset();
        down.reset();
        ::close(client);
        ::close(server);
    }
};

DelayRelay::DelayRelay(std::uint16_t targetPort, std::chrono::microseconds delay) : target_(targetPort), delay_(delay)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::listen(listenFd_, 8) != 0)
        throw std::runtime_error("relay: cannot listen on loopback");
    // Port 0 let the system choose a free port; this reads back which one it took.
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

DelayRelay::~DelayRelay()
{
    // Held data and connections go on (or fail against closed sockets), so every thread ends.
    resume();
    stop_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    // Once this thread has ended no link can be added, and the listening socket is no longer in
    // use when it is closed.
    acceptThread_.join();
    ::close(listenFd_);
    std::lock_guard<std::mutex> lock(linksMutex_);
    links_.clear();
}

void DelayRelay::acceptLoop()
{
    while (!stop_) {
        if (gate_.isShut()) {
            // Frozen: connections wait in the listen queue, completed by the operating system.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pollfd p{listenFd_, POLLIN, 0};
        // The 100 ms limit brings the loop back to look at the stop flag and the gate even when
        // nobody connects.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int client = ::accept(listenFd_, nullptr, nullptr);
        if (client < 0)
            continue;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(target_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(server);
            ::close(client);
            continue;
        }
        noDelay(client);
        noDelay(server);
        auto link = std::make_unique<Link>();
        // Both descriptors are set before the directions are made, as their threads start in the
        // constructor. The plain pointer stays valid when the unique_ptr moves into the list,
        // since the Link itself stays in place.
        link->client = client;
        link->server = server;
        Link* l = link.get();
        link->up = std::make_unique<Direction>(
            client, server, delay_,
            [this] {
                // Counts only a change to the client's side: client, client, server, client gives
                // 2 turns. The last direction is shared by the connections.
                if (lastDirection_.exchange(1) != 1)
                    ++turns_;
            },
            &gate_, [this, l](const std::vector<char>& bytes) { return passClientChunk(*l, bytes); });
        link->down = std::make_unique<Direction>(
            server, client, delay_, [this] { lastDirection_ = 2; }, &gate_,
            [this, l](const std::vector<char>&) { return passServerChunk(*l); });
        std::lock_guard<std::mutex> lock(linksMutex_);
        links_.push_back(std::move(link));
    }
}

void DelayRelay::cutAtCommit(CommitCut how, const char* marker)
{
    // The marker is written before the atomic is set, as the reader threads look at it only after
    // they have seen the cut armed.
    marker_ = marker;
    commitCut_ = how;
}

bool DelayRelay::passClientChunk(Link& link, const std::vector<char>& bytes)
{
    if (commitCut_ == CommitCut::Off)
        return true;
    if (std::search(bytes.begin(), bytes.end(), marker_.begin(), marker_.end()) == bytes.end())
        return true;
    // The exchange lets one connection take the cut. Another that found the marker at the same
    // moment gets Off and passes its chunk on.
    const CommitCut how = commitCut_.exchange(CommitCut::Off);
    if (how == CommitCut::AfterCommit || how == CommitCut::FreezeAfterCommit) {
        // Set before the chunk is queued, so the server's answer to it cannot arrive ahead of the
        // flag.
        link.commitPassed = how;
        return true;
    }
    if (how == CommitCut::BeforeCommit) {
        ++commitsCut_;
        ::shutdown(link.client, SHUT_RDWR);
        ::shutdown(link.server, SHUT_RDWR);
        return false;
    }
    return true;
}

bool DelayRelay::passServerChunk(Link& link)
{
    const CommitCut how = link.commitPassed.exchange(CommitCut::Off);
    if (how == CommitCut::Off)
        return true;
    ++commitsCut_;
    if (how == CommitCut::FreezeAfterCommit) {
        // The server has answered the commit: the line freezes with the answer held.
        gate_.shut();
        return true;
    }
    // The server has answered the commit: the answer goes nowhere, and the connection ends.
    ::shutdown(link.client, SHUT_RDWR);
    ::shutdown(link.server, SHUT_RDWR);
    return false;
}

// --- Freezing ------------------------------------------------------------------------------------

void RelayGate::shut()
{
    std::lock_guard<std::mutex> lock(m_);
    shut_ = true;
}

void RelayGate::open()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        shut_ = false;
    }
    // Writers of several connections may wait here, so all are woken.
    cv_.notify_all();
}

bool RelayGate::isShut() const
{
    std::lock_guard<std::mutex> lock(m_);
    return shut_;
}

void RelayGate::waitOpen()
{
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return !shut_; });
}

void DelayRelay::freeze()
{
    gate_.shut();
}

void DelayRelay::resume()
{
    gate_.open();
}
