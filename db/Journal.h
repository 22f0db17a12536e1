#pragma once
// The station's own journal of registrations made while the server did not answer: an
// embedded database file in the working folder, one row per registration, written through
// (synchronous=FULL) before the screen shows the registration, so that neither a killed
// process nor a power cut loses what the operator saw registered. The rows stay after they
// are sent, as the station's record of what it sent, what the server refused and how each
// refusal was resolved.
//
// The file is the whole journal: it runs with a rollback journal, so every committed entry is
// in the one file and a copy of it (made while the station does not write) holds them all.
// Each entry carries a sequence number and a check of its own content; the file is verified
// when it is opened (SQLite's integrity check, no gap in the numbers, every check, the last
// number written). A file that fails is never written again: it is kept aside under a new name,
// a new journal is started with the waiting and conflicting entries that still read whole, and
// Notice() says so, naming the file. A file deleted or replaced under the station is noticed
// before the next write, and the journal goes on in a new file with everything the old one held.
//
// A Journal is one connection of its own, opened and used on the thread that made it.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace journal {

enum class State {
    Waiting,    // not yet on the server
    Sent,       // on the server (written by the catch-up, or found there already)
    Conflict,   // the server holds something else on the half or the tag: kept, nothing cleared
    Discarded,  // a conflict the operator chose to drop ("버리기")
    Retried     // a conflict the operator registered again ("다시 등록"): a new entry carries it
};
QString StateName(State s);  // "waiting", "sent", "conflict", "discarded", "retried"
// The Korean word shown for a state.
QString StateText(State s);

struct Entry {
    qint64 id = 0;
    QString onlineCode;
    QString ymd;       // the slaughter date, "YYYY-MM-DD"
    QString animalCd;  // "2" pig, "1" cattle
    int receiveNo = 0;
    int carcassNo = 0;
    QString lrGb;  // "1" left (every pig), "2" right
    QString tagNo;
    QString operId;         // LoginUserId
    QString operName;       // LoginUserName
    QString carcassText;    // the carcass number as the panel showed it
    QDateTime stationTime;  // the station's clock when the operator registered
    State state = State::Waiting;
    // What the operator knowingly replaced: the tag the half held (empty: the half was
    // free), and where the tag was bound that day ("ymd/animal/receive/carcass/half"; empty:
    // nowhere that day). The server holding anything else is a conflict.
    QString replaces;
    QString tagWas;
    // A conflict: the tag the server holds on the half, and where it holds the tag.
    QString heldTag;
    QString tagPlace;
    QString note;      // sent: the binding's note; conflict: what the server holds, in words
    QDateTime doneAt;  // when it was sent, found in conflict or resolved
    // The server's clock less the station's (ms), as last measured when the entry was made;
    // none: never measured.
    std::optional<qint64> clockOffsetMs;
    qint64 seq = 0;       // the entry's place in the journal: 1, 2, 3... with no gap
    bool intact = true;   // its check matches its content (false only in a damaged file looked at)

    // The moment of the registration on the server's clock: the station's time corrected by the
    // offset (the station's time itself when none was measured).
    QDateTime ServerTime() const;
};

class Journal {
public:
    // The station's own: the file is created with its tables when it does not exist. For
    // looking only: the file is opened read-only and must be a journal already.
    enum class Access { Station, Look };
    // Opens the file and verifies it. Station: a damaged or unreadable file is kept aside and
    // a new one started (see Notice()); a journal of the previous form is brought to this one,
    // its entries kept. Look: a damaged file is read as far as it can be (see Problems()).
    // Throws DbError when no journal can be opened or started at all.
    explicit Journal(const QString& path, Access access = Access::Station);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // tagstation-journal.sqlite in the working folder.
    static QString DefaultPath();
    QString path() const { return path_; }

    // What the station must be told about its journal file, naming the file: a damaged one
    // kept aside at opening (entries may be lost), or one deleted or replaced while it ran.
    // Empty: nothing. It stays until the next such event.
    QString Notice() const { return notice_; }
    // Look: what is wrong with the file (empty: it is whole). Entries() then lists what could
    // be read, each with `intact` telling whether its check matched.
    QStringList Problems() const { return problems_; }
    // The last write that failed, in words (empty once a write succeeds again).
    QString WriteProblem() const { return writeProblem_; }

    // The server's clock less the station's, measured by the caller at its last successful
    // statement; every entry written from now on keeps it. None: not known.
    void SetClockOffset(std::optional<qint64> ms) { clockOffset_ = ms; }
    std::optional<qint64> ClockOffset() const { return clockOffset_; }

    // Writes a new waiting entry and returns once it is on the disk; sets e.id and e.seq (and
    // e.clockOffsetMs from SetClockOffset() when the entry has none). Throws DbError: the
    // registration is then not made.
    qint64 Append(Entry& e);
    // Entries in the order they were made; only those in `state` when given. Throws DbError.
    QList<Entry> Entries(std::optional<State> state = std::nullopt) const;
    // Throws DbError.
    std::optional<Entry> Find(qint64 id) const;
    // The oldest waiting entry; none also when the file cannot be read now (WriteProblem()
    // then says why). Never throws.
    std::optional<Entry> NextWaiting() const;
    // Never throws: when the file cannot be read now, the count last read.
    int Count(State s) const;

    // State changes. They never throw: false (and WriteProblem()) when the file could not be
    // written; the entry then keeps its state in the file (a waiting entry stays waiting and is
    // found on the server when it is sent again).
    bool MarkSent(qint64 id, const QString& note);
    bool MarkConflict(qint64 id, const QString& heldTag, const QString& tagPlace, const QString& note);
    bool Discard(qint64 id);
    // The conflict becomes Retried; a new waiting entry (returned) replaces knowingly what the
    // server held when the conflict was found. Throws DbError when it cannot be written
    // (nothing changed then).
    qint64 Retry(qint64 id);

    // The station's copy of the day, kept beside the journal so that a station started again
    // while the server is away still knows the day's carcasses: the copy as last read from the
    // server (its form is the caller's) and the registrations made online since, in order.
    struct SavedCopy {
        QByteArray data;
        QList<Entry> since;  // place and tag only
    };
    // Replaces the saved copy and forgets the registrations made before it; on the disk when
    // it returns. Throws DbError.
    void SaveCopy(const QByteArray& data);
    // A registration the server took, laid over the saved copy. Not waited for on the disk:
    // the server holds it, and a power cut costs the copy at most the last few. Throws DbError.
    void AddToCopy(const Entry& e);
    std::optional<SavedCopy> LoadCopy() const;

private:
    void openStation();
    void openLook();
    bool setState(qint64 id, State s, const QString& note, const QString& heldTag = {}, const QString& tagPlace = {});
    void insertEntry(Entry& e);
    // Before every write: the file at path_ is still the one this connection writes. When it
    // was deleted or replaced, the journal moves to a new file at path_ holding all it held.
    // Throws DbError when that cannot be done (nothing is written then).
    void ensureFile();
    void noteWrite(const QString& problem) const;
    QString path_;
    QString name_;
    Access access_;
    QString notice_;
    QStringList problems_;
    QList<Entry> salvaged_;  // Look, a damaged file: what could be read of it
    mutable QString writeProblem_;
    std::optional<qint64> clockOffset_;
    mutable int counts_[5] = {0, 0, 0, 0, 0};
    quint64 dev_ = 0;
    quint64 ino_ = 0;
    unsigned mode_ = 0;  // the file's rights when it was opened
};

}  // namespace journal
