#pragma once
// A loopback TCP relay that holds every piece of data it passes on for a fixed time, in both
// directions: a database server "further away" than loopback. It also counts the round trips
// it sees: each time the client speaks again after the server has answered. It can freeze, as a
// pulled cable does: nothing passes and nothing is reset, until it resumes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Open or shut for everything the relay passes on: a shut gate holds every piece of data at the
// relay and takes no new connection on.
class RelayGate {
public:
    void shut();
    void open();
    bool isShut() const;
    // Waits while the gate is shut.
    void waitOpen();

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool shut_ = false;
};

class DelayRelay {
public:
    // A commit cut short, as a network that fails at the worst moment: the next chunk a client
    // sends with "COMMIT" in it is, with AfterCommit, passed on to the server, and the
    // server's answer is dropped and the connection closed on both sides, so the client never
    // learns that the commit took effect; with BeforeCommit the connection is closed without
    // passing it on, so the server rolls the transaction back; with FreezeAfterCommit the
    // commit goes on and the relay freezes as the server answers it (the answer is held until
    // resume), so the client waits for an answer to a commit that took effect. Once only;
    // later connections pass as before.
    enum class CommitCut { Off, AfterCommit, BeforeCommit, FreezeAfterCommit };

    // Listens on 127.0.0.1 (a free port) and passes each connection on to 127.0.0.1:targetPort.
    DelayRelay(std::uint16_t targetPort, std::chrono::microseconds delay);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // Client-to-server sends that follow a server-to-client one (or open the conversation).
    std::uint64_t turns() const { return turns_; }

    // The chunk that triggers the cut is the next one with `marker` in it ("COMMIT", or a word
    // of a batch that commits by itself).
    void cutAtCommit(CommitCut how, const char* marker = "COMMIT");
    // How many commits were cut (or frozen) so far.
    int commitsCut() const { return commitsCut_; }
    // A silent network drop, as a pulled cable between the station and the server: from now on
    // nothing is passed on in either direction and no connection is reset. What either side
    // sends meanwhile is accepted by the operating system and held at the relay; a new
    // connection is completed by the operating system but not taken on, so nothing answers it.
    void freeze();
    // The line is back: the held data goes on, in order, and held connections are taken on.
    void resume();
    bool frozen() const { return gate_.isShut(); }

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
    std::string marker_ = "COMMIT";  // set before the cut is armed
    std::atomic<int> commitsCut_{0};
    RelayGate gate_;
    std::thread acceptThread_;
    std::mutex linksMutex_;
    std::vector<std::unique_ptr<Link>> links_;
};
