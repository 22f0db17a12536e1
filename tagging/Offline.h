#pragma once
// Working on while the server does not answer ([database] offline=journal). The station keeps
// a copy of the day (its carcasses, the date's bindings, the breed and sex names), taken when
// the screen opens the day and brought up to date by every registration it makes; while it
// is offline the workflow reads from that copy with its own journal laid over it, so the
// next untagged carcass, the counts and the tag checks mean what they mean online. Every
// registration made offline goes to the journal (db/Journal.h) before the screen shows it,
// and the catch-up sends the journal in order, each entry as one normal registration, once
// the server answers again. Nothing another station wrote meanwhile is overwritten: such an
// entry is kept as a conflict for the operator to register again or drop.
#include "db/Journal.h"
#include "db/ServerState.h"
#include "registry/Registry.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <memory>

namespace tagging {

// The day as the station last read it from the server, with its own registrations laid
// over it. Its answers are those of the registry's statements of the same names.
class DayView {
public:
    void Reset(const registry::DayCopy& copy);
    bool Loaded() const { return loaded_; }
    // True when the copy is of this office, date and species.
    bool Covers(const registry::Day& day) const;
    // True when the copy holds this carcass of the day's set (receive and carcass number): a
    // registration made offline can be placed on it.
    bool HoldsCarcass(const registry::Day& day, int receiveNo, int carcassNo) const;
    // A registration: the carcass's (pig) or the half's (cattle) binding cleared, the tag's
    // row moved to it.
    void Apply(const journal::Entry& e);

    int GetTotalCnt(const registry::Day& day) const;
    int GetInputCnt(const registry::Day& day) const;
    registry::Range GetMinMaxRvNo(const registry::Day& day) const;
    registry::Range GetMinMaxMtNo(const registry::Day& day, int receiveNo) const;
    registry::MaxBound GetMaxRvNo(const registry::Day& day) const;
    registry::Carcass GetRvMtNo(const registry::Day& day, int start) const;
    registry::Carcass GetMtNo(const registry::Day& day, int receiveNo) const;
    registry::ExBinding AucTagGetExMtNo(const registry::Day& day, int carcassNo) const;
    registry::TaggedHalves LeftRightCheck(const registry::Day& day, int carcassNo) const;
    QString getCommon(registry::CodeGroup group, const QString& subCd) const;
    int CarcassBoundCount(const registry::Day& day, int receiveNo, int carcassNo) const;
    int TagBoundCount(const registry::Day& day, const QString& tagNo) const;
    bool IsBound(const registry::Binding& b) const;
    std::optional<registry::Shipment> CarcassLookup(const registry::Day& day, int carcassNo) const;
    QString BoundTag(const registry::Binding& b) const;
    std::optional<registry::TagPlace> FindTagPlace(const registry::Day& day, const QString& tagNo) const;

private:
    // The carcasses of the species with a binding: by receive and carcass number, or (cattle)
    // by carcass number alone.
    QSet<qint64> taggedCarcasses(const QString& animal, bool byReceive) const;
    registry::SkinType skinOf(const registry::Day& day, int receiveNo, int carcassNo) const;
    // One shared text per distinct code (species, half, io_gb, skin, breed, sex).
    QString intern(const QString& code);
    bool loaded_ = false;
    registry::DayCopy copy_;
    QSet<QString> codes_;
};

// "ymd/animal/receive/carcass/half": a binding's place as the journal keeps it.
QString PlaceKey(const registry::TagPlace& p);
// The place in words: "2026-03-02 접수 1 지육 3 좌".
QString PlaceText(const registry::TagPlace& p);
// The journal entry of a registration, and the registration of an entry.
journal::Entry EntryOf(const registry::Binding& b);
registry::Binding BindingOf(const journal::Entry& e);

// The copy as the journal file keeps it (JSON), and back. A text that is not a copy, or one
// with a value out of place, gives nothing: the station then has no copy until the server answers.
QByteArray CopyData(const registry::DayCopy& copy);
std::optional<registry::DayCopy> CopyFromData(const QByteArray& data);

// What sending one journal entry to the server came to.
struct SendResult {
    enum class Outcome {
        Sent,          // written as one registration
        AlreadyThere,  // the server holds this very tag on this carcass half: it went before
        Conflict,      // the server holds another tag on the half, or the tag elsewhere that day
        Failed         // the server did not take it now (no answer, an error): it waits
    };
    Outcome outcome = Outcome::Failed;
    QString note;      // Sent: the binding's note; Conflict: what the server holds; Failed: the error
    QString heldTag;   // Conflict: the tag on the half
    QString tagPlace;  // Conflict: PlaceKey of where the tag is bound
    DbFault fault = DbFault::Statement;
};
// Sends one entry on the station's connection (on the database thread): what the server
// holds is read first; an entry found there counts as sent, a conflict writes nothing and
// clears nothing; otherwise one registration transaction (binding and audit row).
SendResult SendEntry(const journal::Entry& e);

class Offline {
public:
    // Opens (creates) the journal file on the calling thread, with the day's copy saved in it
    // and the journal's waiting entries laid over the copy. Throws DbError. `state` is the
    // station's server state (one of its own when none is given): whether the station works
    // offline and whether the server answers are kept there, nowhere else.
    explicit Offline(const QString& journalPath, db::ServerState* state = nullptr);

    journal::Journal& Journal() { return journal_; }
    DayView& View() { return view_; }
    const DayView& View() const { return view_; }
    db::ServerState& State() const { return *state_; }

    // The station works from its copy and its journal: the server stopped answering, or what
    // was registered meanwhile is not all sent yet. It starts so when the journal still holds
    // waiting entries.
    bool IsOffline() const { return state_->WorkingOffline(); }
    void SetOffline(bool offline) { state_->SetWorkingOffline(offline); }
    // The server has not answered since the station went offline (false once the catch-up
    // reached it).
    bool ServerAway() const { return !state_->Answers(); }
    void SetServerAway(bool away) { state_->NoteAnswer(!away); }
    // A failure that means the server does not answer (no answer in time, the connection
    // lost) puts the station offline and is logged once; false for any other failure.
    bool GoOffline(DbFault fault, const QString& error);
    // A catch-up step is on its way to the database thread.
    bool Busy() const { return busy_; }
    void SetBusy(bool busy) { busy_ = busy; }

    // The next waiting entry to send: the oldest one whose pause is over and that no earlier
    // entry still paused holds back (an earlier entry of the same carcass half or of the same
    // tag goes first). Nothing when every waiting entry waits out a pause.
    std::optional<journal::Entry> NextToSend() const;
    // An entry the server did not take now (a lock, no answer in time, an error): it is tried
    // again after a pause that grows with each try (RetryPauseMs, doubled, at most 16 times
    // that), while the other entries go on.
    void Postpone(qint64 id, const QString& why);
    void Forget(qint64 id) { postponed_.remove(id); }
    int PostponedCount() const { return int(postponed_.size()); }
    void SetRetryPauseMs(int ms) { retryPauseMs_ = ms; }

    // The line the screen shows (empty when online with nothing to report). It says so when
    // the journal file cannot be written now.
    QString StatusText() const;
    // What the screen must tell the operator about the journal file, naming it (a damaged one
    // kept aside at start: entries may be lost; one deleted or replaced while the station ran);
    // empty: nothing. The screen shows it once (see JournalNoticeShown()).
    QString JournalNotice() const;
    void JournalNoticeShown();
    // The copy read again from the server: the journal's waiting entries of that day laid over
    // it. It is saved in the journal file for a station started while the server is away.
    void ResetView(const registry::DayCopy& copy);
    // A registration the server took: into the copy, in memory and in the file.
    void ApplyOnline(const journal::Entry& e);

    // The copy read again in the background while the station works on. Registrations the
    // server takes between the start and the end may be missing from what is read: they are
    // laid over it again when it is put in place. A copy read for the screen meanwhile (the
    // day opened again, another date) wins: the background one is then dropped (false).
    int BeginReload();
    bool FinishReload(int ticket, const registry::DayCopy& copy);
    void AbandonReload();
    // How long ago the copy was read from the server (its time from the file for a copy read
    // before the station started: never, here), and how old it may grow while the station is
    // online before it is read again in the background.
    bool CopyDue() const;
    void SetCopyMaxAge(int ms) { copyMaxAgeMs_ = ms; }

private:
    journal::Journal journal_;
    DayView view_;
    db::ServerState ownState_;
    db::ServerState* state_ = &ownState_;
    bool busy_ = false;
    void install(const registry::DayCopy& copy);
    bool reloading_ = false;
    int generation_ = 0;
    QByteArray saved_;  // the hash of the copy as the file holds it: an unchanged copy is not written again
    QList<journal::Entry> takenDuringReload_;
    QElapsedTimer readAt_;
    struct Pause {
        int tries = 0;
        QDeadlineTimer until;
        QString why;
    };
    QHash<qint64, Pause> postponed_;
    int retryPauseMs_ = 3000;
    QString noticeShown_;
    int copyMaxAgeMs_ = 30000;
};

}  // namespace tagging
