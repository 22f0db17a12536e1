#pragma once
// The station's own journal of registrations made while the server did not answer: an
// embedded database file in the working folder, one row per registration, written through
// (synchronous=FULL) before the screen shows the registration, so that neither a killed
// process nor a power cut loses what the operator saw registered. The rows stay after they
// are sent, as the station's record of what it sent, what the server refused and how each
// refusal was resolved.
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
};

class Journal {
public:
    // The station's own: the file is created with its tables when it does not exist. For
    // looking only: the file is opened read-only and must be a journal already.
    enum class Access { Station, Look };
    // Opens the file. Throws DbError.
    explicit Journal(const QString& path, Access access = Access::Station);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // tagstation-journal.sqlite in the working folder.
    static QString DefaultPath();
    QString path() const { return path_; }

    // Writes a new waiting entry and returns once it is on the disk; sets e.id. Throws DbError.
    qint64 Append(Entry& e);
    // Entries in the order they were made; only those in `state` when given.
    QList<Entry> Entries(std::optional<State> state = std::nullopt) const;
    std::optional<Entry> Find(qint64 id) const;
    // The oldest waiting entry.
    std::optional<Entry> NextWaiting() const;
    int Count(State s) const;

    void MarkSent(qint64 id, const QString& note);
    void MarkConflict(qint64 id, const QString& heldTag, const QString& tagPlace, const QString& note);
    void Discard(qint64 id);
    // The conflict becomes Retried; a new waiting entry (returned) replaces knowingly what the
    // server held when the conflict was found.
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
    void setState(qint64 id, State s, const QString& note, const QString& heldTag = {}, const QString& tagPlace = {});
    QString path_;
    QString name_;
};

}  // namespace journal
