#pragma once
// Whether the station's server answers: one fact with one owner. The connection reports every
// answer and every call that got none (from the database thread); the offline road says when
// the station works from its copy and journal. Everything that shows or follows the server's
// state (the screen's line, the window title, the catch-up, the wait) reads it here and hears
// its one change signal, so one fact never shows as two lines.
#include <QObject>
#include <QString>

#include <atomic>

namespace db {

enum class Server {
    Answering,     // statements get their answers
    NotAnswering,  // the last call got no answer or lost its connection
    Offline,       // [database] offline=journal: the server does not answer; registrations go to the journal
    CatchingUp,    // [database] offline=journal: the server answers again; the journal is not all sent yet
};

class ServerState : public QObject {
    Q_OBJECT
public:
    explicit ServerState(QObject* parent = nullptr);

    // Any thread.
    Server State() const { return Derive(answers_.load(), workingOffline_.load()); }
    // The server answered the last call (any thread).
    bool Answers() const { return answers_.load(); }
    // From any thread: the last call was answered (true) or got no answer / lost its
    // connection (false). The change signal is emitted on this object's thread.
    void NoteAnswer(bool answered);
    // The station works from its copy of the day and its journal (the offline road's to set;
    // this object's thread only).
    bool WorkingOffline() const { return workingOffline_.load(); }
    void SetWorkingOffline(bool offline);
    // Emits the change a call from another thread made, now (this object's thread), rather
    // than when its queued signal comes: a wait that has just ended shows the state it left.
    void Refresh() { emitIfChanged(); }

    // The state from its two inputs.
    static Server Derive(bool answers, bool workingOffline);
    // The line a screen shows for a state; empty for Answering.
    static QString Text(Server s);

signals:
    void changed(db::Server state);

private:
    void emitIfChanged();
    std::atomic<bool> answers_{true};
    std::atomic<bool> workingOffline_{false};
    Server shown_ = Server::Answering;  // what the last signal said (this object's thread)
};

}  // namespace db
