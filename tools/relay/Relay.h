#pragma once
// A loopback TCP relay that holds every piece of data it passes on for a fixed time, in both
// directions: a database server "further away" than loopback. It also counts the round trips
// it sees: each time the client speaks again after the server has answered.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class DelayRelay {
public:
    // A commit cut short, as a network that fails at the worst moment: the next chunk a client
    // sends with "COMMIT" in it is, with AfterCommit, passed on to the server, and the
    // server's answer is dropped and the connection closed on both sides, so the client never
    // learns that the commit took effect; with BeforeCommit the connection is closed without
    // passing it on, so the server rolls the transaction back. Once only; later connections
    // pass as before.
    enum class CommitCut { Off, AfterCommit, BeforeCommit };

    // Listens on 127.0.0.1 (a free port) and passes each connection on to 127.0.0.1:targetPort.
    DelayRelay(std::uint16_t targetPort, std::chrono::microseconds delay);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // Client-to-server sends that follow a server-to-client one (or open the conversation).
    std::uint64_t turns() const { return turns_; }

    void cutAtCommit(CommitCut how);
    // How many commits were cut so far.
    int commitsCut() const { return commitsCut_; }

private:
    struct Link;
    void acceptLoop();
    // The commit cut's part in the two directions of a link: whether a chunk goes on.
    bool passClientChunk(Link& link, const std::vector<char>& bytes);
    bool passServerChunk(Link& link);

    std::uint16_t target_;
    std::chrono::microseconds delay_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> turns_{0};
    std::atomic<int> lastDirection_{0};  // 0 none, 1 client to server, 2 server to client
    std::atomic<CommitCut> commitCut_{CommitCut::Off};
    std::atomic<int> commitsCut_{0};
    std::thread acceptThread_;
    std::mutex linksMutex_;
    std::vector<std::unique_ptr<Link>> links_;
};
