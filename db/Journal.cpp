/*
 * Keeps registrations in an SQLite file through a named Qt connection that the methods look up
 * again by name_, and turns SQL errors into DbError. An entry starts as Waiting in Append, is
 * handed out by NextWaiting and leaves that state through MarkSent or MarkConflict; a conflict
 * ends in Discard or in Retry, which appends a fresh entry. Beside this, SaveCopy stores one blob
 * for the day, AddToCopy lists what came after it, and LoadCopy returns both.
 */
#include "db/Journal.h"

#include "config/Errors.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace journal {

namespace {

// An existing table is left as it is, so a column added here does not reach files already made.
// Autoincrement never reuses an id, which lets "order by id" stand for the order of entry.
const QString kCreate = QStringLiteral(
    "create table if not exists journal ("
    " id integer primary key autoincrement,"
    " online_cd text not null, kill_ymd text not null, animal_cd text not null,"
    " receive_no integer not null, mt_no integer not null, lr_gb text not null,"
    " tag_no text not null, oper_id text, oper_nm text, carcass_text text,"
    " station_dt text not null, state text not null,"
    " replaces text, tag_was text, held_tag text, tag_place text, note text, done_dt text)");

const QString kCreateCopy = QStringLiteral(
    "create table if not exists day_copy (id integer primary key check (id = 1), data blob not null,"
    " saved_dt text not null)");
const QString kCreateSince = QStringLiteral(
    "create table if not exists day_copy_since (seq integer primary key autoincrement,"
    " online_cd text not null, kill_ymd text not null, animal_cd text not null,"
    " receive_no integer not null, mt_no integer not null, lr_gb text not null, tag_no text not null)");

// entryOf reads by position: a column inserted or moved here shifts the indexes there.
const QString kColumns = QStringLiteral(
    "id, online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, tag_no, oper_id, oper_nm, carcass_text, "
    "station_dt, state, replaces, tag_was, held_tag, tag_place, note, done_dt");

const QList<State> kStates{State::Waiting, State::Sent, State::Conflict, State::Discarded, State::Retried};

State stateOf(const QString& name)
{
    for (State s : kStates)
        if (StateName(s) == name)
            return s;
    return State::Waiting;
}

QString stamp(const QDateTime& t)
{
    return t.toString(Qt::ISODateWithMs);
}

[[noreturn]] void fail(const QString& what, const QSqlError& e)
{
    throw DbError(QStringLiteral("작업 기록 파일 오류 (%1): %2").arg(what, e.text()));
}

// q must stand on a row selected with kColumns. NULL text columns come back as empty text, and a
// NULL done_dt as an invalid doneAt.
Entry entryOf(const QSqlQuery& q)
{
    Entry e;
    e.id = q.value(0).toLongLong();
    e.onlineCode = q.value(1).toString();
    e.ymd = q.value(2).toString();
    e.animalCd = q.value(3).toString();
    e.receiveNo = q.value(4).toInt();
    e.carcassNo = q.value(5).toInt();
    e.lrGb = q.value(6).toString();
    e.tagNo = q.value(7).toString();
    e.operId = q.value(8).toString();
    e.operName = q.value(9).toString();
    e.carcassText = q.value(10).toString();
    e.stationTime = QDateTime::fromString(q.value(11).toString(), Qt::ISODateWithMs);
    e.state = stateOf(q.value(12).toString());
    e.replaces = q.value(13).toString();
    e.tagWas = q.value(14).toString();
    e.heldTag = q.value(15).toString();
    e.tagPlace = q.value(16).toString();
    e.note = q.value(17).toString();
    e.doneAt = QDateTime::fromString(q.value(18).toString(), Qt::ISODateWithMs);
    return e;
}

}  // namespace

// These words are stored in the state column and compared in queries; changing one orphans the
// rows already written with it.
QString StateName(State s)
{
    switch (s) {
    case State::Waiting:
        return QStringLiteral("waiting");
    case State::Sent:
        return QStringLiteral("sent");
    case State::Conflict:
        return QStringLiteral("conflict");
    case State::Discarded:
        return QStringLiteral("discarded");
    case State::Retried:
        return QStringLiteral("retried");
    }
    return QString();
}

QString StateText(State s)
{
    switch (s) {
    case State::Waiting:
        return QStringLiteral("전송대기");
    case State::Sent:
        return QStringLiteral("전송완료");
    case State::Conflict:
        return QStringLiteral("충돌");
    case State::Discarded:
        return QStringLiteral("버림");
    case State::Retried:
        return QStringLiteral("다시 등록");
    }
    return QString();
}

QString Journal::DefaultPath()
{
    return QDir::current().absoluteFilePath(QStringLiteral("tagstation-journal.sqlite"));
}

// The object's address in name_ keeps the connections of journals alive at the same time apart.
Journal::Journal(const QString& path, Access access)
    : path_(path), name_(QStringLiteral("tagstation-journal-%1").arg(quintptr(this)))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db.setDatabaseName(path);
    if (access == Access::Look)
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    // The destructor does not run when the constructor throws, so the connection is removed here.
    // The local handle is let go first, because Qt wants no user of a connection left when it is
    // removed; callers reset q for the same reason.
    auto refuse = [&](const QSqlError& e) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
        fail(path, e);
    };
    if (!db.open())
        refuse(db.lastError());
    QSqlQuery q(db);
    if (access == Access::Look) {
        // Another program's database is not read as an empty journal, and nothing is written.
        q.exec(QStringLiteral("pragma busy_timeout = 5000"));
        // SQLite reads the file only when a statement needs it, so a file that is no database
        // shows itself here and not in open().
        if (!q.exec(QStringLiteral("select count(*) from sqlite_master where type = 'table' and name = 'journal'"))
            || !q.next()) {
            const QSqlError e = q.lastError();
            q = QSqlQuery();
            refuse(e);
        }
        if (q.value(0).toInt() == 0) {
            q = QSqlQuery();
            refuse(QSqlError(QStringLiteral("the file holds no journal"), QString(), QSqlError::UnknownError));
        }
        return;
    }
    // Every commit reaches the disk before it returns: an entry written is an entry kept.
    for (const QString& s : {QStringLiteral("pragma busy_timeout = 5000"), QStringLiteral("pragma journal_mode = wal"),
                             QStringLiteral("pragma synchronous = full"), kCreate, kCreateCopy, kCreateSince}) {
        // busy_timeout runs first, so the statements after it can wait up to 5 seconds for another
        // connection's lock.
        if (!q.exec(s)) {
            const QSqlError e = q.lastError();
            q = QSqlQuery();
            refuse(e);
        }
    }
}

Journal::~Journal()
{
    {
        // The inner block ends the handle's life before removeDatabase; false keeps the lookup
        // from opening a closed connection.
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

// Stores Waiting whatever e.state holds, and leaves held_tag, tag_place, note and done_dt NULL.
// The caller's entry changes only once the insert has succeeded.
qint64 Journal::Append(Entry& e)
{
    QSqlQuery q(QSqlDatabase::database(name_, false));
    q.prepare(QStringLiteral(
        "insert into journal (online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, tag_no, oper_id, oper_nm, "
        "carcass_text, station_dt, state, replaces, tag_was) "
        "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant& v :
         QVariantList{e.onlineCode, e.ymd, e.animalCd, e.receiveNo, e.carcassNo, e.lrGb, e.tagNo, e.operId, e.operName,
                      e.carcassText, stamp(e.stationTime), StateName(State::Waiting), e.replaces, e.tagWas})
        q.addBindValue(v);
    if (!q.exec())
        fail(path_, q.lastError());
    e.id = q.lastInsertId().toLongLong();
    e.state = State::Waiting;
    return e.id;
}

QList<Entry> Journal::Entries(std::optional<State> state) const
{
    QSqlQuery q(QSqlDatabase::database(name_, false));
    // The placeholder is in the text only when a state is given, matching the bind below.
    q.prepare(QStringLiteral("select %1 from journal%2 order by id")
                  .arg(kColumns, state ? QStringLiteral(" where state = ?") : QString()));
    if (state)
        q.addBindValue(StateName(*state));
    if (!q.exec())
        fail(path_, q.lastError());
    QList<Entry> out;
    while (q.next())
        out.append(entryOf(q));
    return out;
}

std::optional<Entry> Journal::Find(qint64 id) const
{
    QSqlQuery q(QSqlDatabase::database(name_, false));
    q.prepare(QStringLiteral("select %1 from journal where id = ?").arg(kColumns));
    q.addBindValue(id);
    if (!q.exec())
        fail(path_, q.lastError());
    if (!q.next())
        return std::nullopt;
    return entryOf(q);
}

// Reading does not claim the entry: the same one comes back until its state changes. Conflicts do
// not match, so they do not hold up the entries behind them.
std::optional<Entry> Journal::NextWaiting() const
{
    QSqlQuery q(QSqlDatabase::database(name_, false));
    q.prepare(QStringLiteral("select %1 from journal where state = ? order by id limit 1").arg(kColumns));
    q.addBindValue(StateName(State::Waiting));
    if (!q.exec())
        fail(path_, q.lastError());
    if (!q.next())
        return std::nullopt;
    return entryOf(q);
}

int Journal::Count(State s) const
{
    QSqlQuery q(QSqlDatabase::database(name_, false));
    q.prepare(QStringLiteral("select count(*) from journal where state = ?"));
    q.addBindValue(StateName(s));
    // count(*) yields one row even for an empty table, so a missing row is an error as well.
    if (!q.exec() || !q.next())
        fail(path_, q.lastError());
    return q.value(0).toInt();
}

// Overwrites note, held_tag and tag_place along with the state, so a caller that wants them kept
// must pass them again. done_dt becomes the present time at each change. An id without a row
// changes nothing and raises no error.
void Journal::setState(qint64 id, State s, const QString& note, const QString& heldTag, const QString& tagPlace)
{
    QSqlQuery q(QSqlDatabase::database(name_, false));
    q.prepare(QStringLiteral(
        "update journal set state = ?, note = ?, held_tag = ?, tag_place = ?, done_dt = ? where id = ?"));
    for (const QVariant& v :
         QVariantList{StateName(s), note, heldTag, tagPlace, stamp(QDateTime::currentDateTime()), id})
        q.addBindValue(v);
    if (!q.exec())
        fail(path_, q.lastError());
}

void Journal::MarkSent(qint64 id, const QString& note)
{
    setState(id, State::Sent, note);
}

void Journal::MarkConflict(qint64 id, const QString& heldTag, const QString& tagPlace, const QString& note)
{
    setState(id, State::Conflict, note, heldTag, tagPlace);
}

// Acts on conflicts only; other entries, and unknown ids, are left as they are without an error.
// What the server held is passed on so the record keeps it.
void Journal::Discard(qint64 id)
{
    const std::optional<Entry> e = Find(id);
    if (e && e->state == State::Conflict)
        setState(id, State::Discarded, e->note, e->heldTag, e->tagPlace);
}

// Returns 0 when the entry is missing or no conflict; real ids start at 1. For example, conflict 5
// with heldTag "A1" and an empty tagPlace becomes Retried, and a new entry, say 9, waits with
// replaces "A1" and an empty tagWas.
qint64 Journal::Retry(qint64 id)
{
    std::optional<Entry> e = Find(id);
    if (!e || e->state != State::Conflict)
        return 0;
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    // Both writes go in one transaction, so a conflict is not closed without its successor, nor a
    // successor queued while the conflict stays open. setState and Append take part because they
    // use the same connection.
    if (!db.transaction())
        fail(path_, db.lastError());
    Entry again = *e;
    again.replaces = e->heldTag;
    again.tagWas = e->tagPlace;
    try {
        setState(id, State::Retried, e->note, e->heldTag, e->tagPlace);
        Append(again);
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit())
        fail(path_, db.lastError());
    return again.id;
}

void Journal::SaveCopy(const QByteArray& data)
{
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    // Copy and list change together: old rows left beside a new copy would be laid over data that
    // is newer than they are.
    if (!db.transaction())
        fail(path_, db.lastError());
    QSqlQuery q(db);
    q.prepare(QStringLiteral("insert or replace into day_copy (id, data, saved_dt) values (1, ?, ?)"));
    q.addBindValue(data);
    q.addBindValue(stamp(QDateTime::currentDateTime()));
    if (!q.exec() || !q.exec(QStringLiteral("delete from day_copy_since"))) {
        const QSqlError e = q.lastError();
        db.rollback();
        fail(path_, e);
    }
    if (!db.commit())
        fail(path_, db.lastError());
}

// Must not run inside a transaction, where SQLite refuses to change synchronous.
void Journal::AddToCopy(const Entry& e)
{
    QSqlQuery q(QSqlDatabase::database(name_, false));
    // One commit without the wait for the disk; the journal's own rows keep theirs.
    if (!q.exec(QStringLiteral("pragma synchronous = normal")))
        fail(path_, q.lastError());
    q.prepare(QStringLiteral("insert into day_copy_since (online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, "
                             "tag_no) values (?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant& v : QVariantList{e.onlineCode, e.ymd, e.animalCd, e.receiveNo, e.carcassNo, e.lrGb, e.tagNo})
        q.addBindValue(v);
    // A failed insert is not thrown yet: synchronous must go back to full first, or later Append
    // calls would return before their rows reach the disk.
    const bool ok = q.exec();
    const QSqlError error = q.lastError();
    QSqlQuery full(QSqlDatabase::database(name_, false));
    if (!full.exec(QStringLiteral("pragma synchronous = full")))
        fail(path_, full.lastError());
    if (!ok)
        fail(path_, error);
}

// Without a saved copy the result is nullopt, even when day_copy_since has rows.
std::optional<Journal::SavedCopy> Journal::LoadCopy() const
{
    QSqlQuery q(QSqlDatabase::database(name_, false));
    if (!q.exec(QStringLiteral("select data from day_copy where id = 1")))
        fail(path_, q.lastError());
    if (!q.next())
        return std::nullopt;
    SavedCopy saved;
    saved.data = q.value(0).toByteArray();
    if (!q.exec(QStringLiteral("select online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, tag_no "
                               "from day_copy_since order by seq")))
        fail(path_, q.lastError());
    while (q.next()) {
        // The fields not read keep their defaults, so id is 0 and state Waiting carries no meaning
        // here.
        Entry e;
        e.onlineCode = q.value(0).toString();
        e.ymd = q.value(1).toString();
        e.animalCd = q.value(2).toString();
        e.receiveNo = q.value(3).toInt();
        e.carcassNo = q.value(4).toInt();
        e.lrGb = q.value(5).toString();
        e.tagNo = q.value(6).toString();
        saved.since.append(e);
    }
    return saved;
}

}  // namespace journal
