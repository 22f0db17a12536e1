/*
 * Keeps a local SQLite record of tag registrations, numbered from 1 without gaps and each covered
 * by a SHA-256 check, so that a lost or altered entry shows when the file is opened. Opening for
 * the station verifies the file, brings the first form up to date, or sets a damaged file aside
 * and starts a new one with the unfinished entries; opening to look writes nothing and falls back
 * on what can be salvaged. An entry starts as waiting, becomes sent or conflict, and a conflict
 * ends as discarded or as retried with a new entry in its place. Each writing method calls
 * ensureFile first, outside a transaction, because that call may reopen the connection or move the
 * journal into a new file. The methods share one named Qt connection, the identity of the opened
 * file, the last write problem and the cached counts.
 */
#include "db/Journal.h"

#include "config/Errors.h"
#include "config/Log.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace journal {

namespace {

// The form of the file: 0 the first (no sequence, no checks, write-ahead log), 2 this one.
constexpr int Form = 2;

// The last three columns allow null: migrate adds them to existing rows before it can fill them,
// and insertEntry can make the check only after the insert has given the row its id.
const QString kCreate = QStringLiteral(
    "create table if not exists journal ("
    " id integer primary key autoincrement,"
    " online_cd text not null, kill_ymd text not null, animal_cd text not null,"
    " receive_no integer not null, mt_no integer not null, lr_gb text not null,"
    " tag_no text not null, oper_id text, oper_nm text, carcass_text text,"
    " station_dt text not null, state text not null,"
    " replaces text, tag_was text, held_tag text, tag_place text, note text, done_dt text,"
    " seq integer, clock_offset_ms integer, check_sum text)");
// Kept apart from the table because SQLite cannot add a unique column with "alter table": migrate
// adds a plain seq, numbers the rows, and then builds this index.
const QString kCreateSeq = QStringLiteral("create unique index if not exists journal_seq on journal (seq)");
// The number of the last entry written: an entry lost from the end is a gap too.
const QString kCreateHead = QStringLiteral(
    "create table if not exists journal_head (id integer primary key check (id = 1), last_seq integer not null)");

// The check on id allows a single row, so "insert or replace" with id 1 overwrites the previous
// copy instead of adding another.
const QString kCreateCopy = QStringLiteral(
    "create table if not exists day_copy (id integer primary key check (id = 1), data blob not null,"
    " saved_dt text not null)");
// Entries added after the copy in day_copy was saved. SaveCopy empties this table in the
// transaction that writes a new copy; seq keeps the order in which they were added.
const QString kCreateSince = QStringLiteral(
    "create table if not exists day_copy_since (seq integer primary key autoincrement,"
    " online_cd text not null, kill_ymd text not null, animal_cd text not null,"
    " receive_no integer not null, mt_no integer not null, lr_gb text not null, tag_no text not null)");

// Every column of an entry, in the order its check is made over; the check itself last.
const QStringList kRowColumns{
    QStringLiteral("id"),           QStringLiteral("seq"),          QStringLiteral("online_cd"),
    QStringLiteral("kill_ymd"),     QStringLiteral("animal_cd"),    QStringLiteral("receive_no"),
    QStringLiteral("mt_no"),        QStringLiteral("lr_gb"),        QStringLiteral("tag_no"),
    QStringLiteral("oper_id"),      QStringLiteral("oper_nm"),      QStringLiteral("carcass_text"),
    QStringLiteral("station_dt"),   QStringLiteral("clock_offset_ms"), QStringLiteral("state"),
    QStringLiteral("replaces"),     QStringLiteral("tag_was"),      QStringLiteral("held_tag"),
    QStringLiteral("tag_place"),    QStringLiteral("note"),         QStringLiteral("done_dt"),
    QStringLiteral("check_sum")};
// Also the index of check_sum itself. Positions in kRowColumns are used as bare numbers in
// selectList, rowOf, entryOf and the update statements, and the check is made over them in this
// order: moving or inserting a column makes the stored checks fail.
constexpr int kChecked = 21;  // the columns the check covers: all but itself

// The columns as a select list; a file of the first form has no sequence, offset or check.
QString selectList(bool firstForm)
{
    if (!firstForm)
        return kRowColumns.join(QStringLiteral(", "));
    // Replacements keep the positions, so entryOf reads both forms alike. Position 1 (seq) is
    // filled with id, which makes a gap in the ids of a first-form file count as a missing entry
    // in verify.
    QStringList cols = kRowColumns;
    cols[1] = QStringLiteral("id");
    cols[13] = QStringLiteral("null");
    cols[21] = QStringLiteral("null");
    return cols.join(QStringLiteral(", "));
}

// The states stateOf can recognise and the station counts at opening. A state missing here would
// be read back from the file as Waiting.
const QList<State> kStates{State::Waiting, State::Sent, State::Conflict, State::Discarded, State::Retried};

State stateOf(const QString& name)
{
    for (State s : kStates)
        if (StateName(s) == name)
            return s;
    // An unknown name leaves the entry still to be done instead of finished. The check is made
    // over the text as stored, so a damaged name also shows as an entry that is not intact.
    return State::Waiting;
}

// The text must survive being parsed and written again unchanged: setState rebuilds the row from
// an Entry and makes the check over it, but does not write station_dt. Dropping the milliseconds
// here would make that check disagree with the stored column. An invalid time gives an empty text.
QString stamp(const QDateTime& t)
{
    return t.toString(Qt::ISODateWithMs);
}

[[noreturn]] void fail(const QString& what, const QSqlError& e)
{
    throw DbError(QStringLiteral("작업 기록 파일 오류 (%1): %2").arg(what, e.text()));
}

// A column as its check reads it: a missing value and an empty text are the same.
QString canon(const QVariant& v)
{
    // Numbers are compared by their text, so a row built in memory and the same row read back from
    // the file give the same check, whatever type the driver returns.
    return v.isNull() ? QString() : v.toString();
}

// SHA-256 in hex over the first 21 columns, joined by the unit separator 0x1f so that neighbours
// cannot run together: "1","23" and "12","3" give different checks. The row may carry its check at
// position 21; that is not read here.
QString checkOf(const QVariantList& row)
{
    QStringList parts;
    for (int i = 0; i < kChecked; ++i)
        parts << canon(row.value(i));
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(QChar(0x1f)).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The query must select by selectList. The values are kept as the driver gave them, since the
// check is made over these and not over the converted fields of an Entry.
QVariantList rowOf(const QSqlQuery& q)
{
    QVariantList row;
    for (int i = 0; i < kRowColumns.size(); ++i)
        row << q.value(i);
    return row;
}

// The row an entry is stored as (its check not yet made).
QVariantList rowOf(const Entry& e)
{
    return QVariantList{e.id,
                        e.seq,
                        e.onlineCode,
                        e.ymd,
                        e.animalCd,
                        e.receiveNo,
                        e.carcassNo,
                        e.lrGb,
                        e.tagNo,
                        e.operId,
                        e.operName,
                        e.carcassText,
                        stamp(e.stationTime),
                        e.clockOffsetMs ? QVariant(qlonglong(*e.clockOffsetMs)) : QVariant(),
                        StateName(e.state),
                        e.replaces,
                        e.tagWas,
                        e.heldTag,
                        e.tagPlace,
                        e.note,
                        e.doneAt.isValid() ? stamp(e.doneAt) : QString(),
                        QVariant()};
}

// `checked` is false for a file of the first form, which has no checks to compare: its entries
// then count as intact.
Entry entryOf(const QVariantList& row, bool checked)
{
    Entry e;
    e.id = row.value(0).toLongLong();
    e.seq = row.value(1).toLongLong();
    e.onlineCode = row.value(2).toString();
    e.ymd = row.value(3).toString();
    e.animalCd = row.value(4).toString();
    e.receiveNo = row.value(5).toInt();
    e.carcassNo = row.value(6).toInt();
    e.lrGb = row.value(7).toString();
    e.tagNo = row.value(8).toString();
    e.operId = row.value(9).toString();
    e.operName = row.value(10).toString();
    e.carcassText = row.value(11).toString();
    e.stationTime = QDateTime::fromString(row.value(12).toString(), Qt::ISODateWithMs);
    // Null and 0 differ: null means that no offset was known, 0 that the clocks agreed.
    if (!row.value(13).isNull())
        e.clockOffsetMs = row.value(13).toLongLong();
    e.state = stateOf(row.value(14).toString());
    e.replaces = row.value(15).toString();
    e.tagWas = row.value(16).toString();
    e.heldTag = row.value(17).toString();
    e.tagPlace = row.value(18).toString();
    e.note = row.value(19).toString();
    e.doneAt = QDateTime::fromString(row.value(20).toString(), Qt::ISODateWithMs);
    // Made over the row, not over `e`: a stored value that does not convert (a broken date, a word
    // where a number belongs) would already be changed in `e`, and the damage would be harder to
    // tell.
    e.intact = !checked || canon(row.value(21)) == checkOf(row);
    return e;
}

// Binds the values by position to the question marks in `sql`; without values the text runs
// directly. On false the reason is in q.lastError(), so callers must read it before they use `q`
// again.
bool exec(QSqlQuery& q, const QString& sql, const QVariantList& values = {})
{
    if (values.isEmpty())
        return q.exec(sql);
    if (!q.prepare(sql))
        return false;
    for (const QVariant& v : values)
        q.addBindValue(v);
    return q.exec();
}

bool hasColumn(const QSqlDatabase& db, const QString& table, const QString& column)
{
    // A table that is missing or cannot be read gives an empty record, hence false: salvage then
    // treats such a file as one of the first form.
    return db.record(table).contains(column);
}

// Another process holds the file: not damage, and nothing is set aside for it.
bool isBusy(const QSqlError& e)
{
    // SQLite's result codes 5 (busy) and 6 (locked). The text is searched as well, for errors that
    // carry the words but another code.
    const QString code = e.nativeErrorCode();
    return code == u"5" || code == u"6" || e.text().contains(QStringLiteral("locked"), Qt::CaseInsensitive);
}

// Device and inode name the file itself, whatever happens to its path: ensureFile compares them to
// notice a journal deleted or replaced while it is open. On false the outputs are left as they
// were.
bool statFile(const QString& path, quint64* dev, quint64* ino, unsigned* mode = nullptr)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *dev = quint64(st.st_dev);
    *ino = quint64(st.st_ino);
    if (mode)
        *mode = unsigned(st.st_mode & 07777);
    return true;
}

// A journal file made anew keeps the rights of the one it takes over from: it holds what that
// one held (kept from other users when that one was).
void keepMode(const QString& path, unsigned mode)
{
    // 0 means the old file's rights could not be read; the new file then keeps those it was
    // created with.
    if (mode != 0)
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

// A free name beside `path` for a file kept aside: "<name>.<why>-<time>.<suffix>".
QString asideName(const QString& path, const QString& why)
{
    // With "damaged" as the reason, tagstation-journal.sqlite becomes tagstation-journal.damaged-,
    // the time, and .sqlite: completeBaseName() cuts at the last dot only.
    const QFileInfo fi(path);
    const QString base = fi.dir().filePath(fi.completeBaseName() + QLatin1Char('.') + why + QLatin1Char('-')
                                           + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString suffix = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    QString name = base + suffix;
    // A second file set aside within the same second gets "-2", the next "-3". Leftover -journal
    // and -wal files also make a name taken, because SQLite would pair them with the file moved
    // there.
    for (int n = 2; QFileInfo::exists(name) || QFileInfo::exists(name + QStringLiteral("-journal"))
                    || QFileInfo::exists(name + QStringLiteral("-wal"));
         ++n)
        name = base + QLatin1Char('-') + QString::number(n) + suffix;
    return name;
}

// Moves the file and the files SQLite keeps beside it (a rollback journal still to be rolled
// back, a write-ahead log) to a new name; nothing is deleted. Returns the new name.
QString setAside(const QString& path, const QString& why)
{
    const QString to = asideName(path, why);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(to).constData()) != 0)
        throw DbError(QStringLiteral("작업 기록 파일 %1 을(를) %2 (으)로 옮길 수 없습니다").arg(path, to));
    // SQLite finds these files by the name of the database. Left behind, they would be lost to the
    // file they belong to and be taken for part of the new journal at the old path.
    for (const QString& side : {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (QFileInfo::exists(path + side))
            ::rename(QFile::encodeName(path + side).constData(), QFile::encodeName(to + side).constData());
    return to;
}

// The tables of this form on an open, empty or current file.
// A journal that has them all is not written: one that cannot be written now (a full disk, a
// read-only file) still opens, and its waiting entries are read and kept waiting.
void createTables(QSqlDatabase& db, const QString& path)
{
    QSqlQuery q(db);
    // The busy timeout, synchronous level and cache size belong to the connection, not to the
    // file, so this function must run again after each reopening, even when the tables are all
    // there. A negative cache size counts KiB: 256 KiB here.
    for (const QString& s : {QStringLiteral("pragma busy_timeout = 5000"), QStringLiteral("pragma journal_mode = delete"),
                             QStringLiteral("pragma synchronous = full"),
                             // A small page cache: the file is written through, read little.
                             QStringLiteral("pragma cache_size = -256")})
        if (!q.exec(s))
            fail(path, q.lastError());
    const QStringList tables = db.tables();
    const bool whole = tables.contains(QStringLiteral("journal")) && tables.contains(QStringLiteral("journal_head"))
                       && tables.contains(QStringLiteral("day_copy"))
                       && tables.contains(QStringLiteral("day_copy_since"));
    // The single row of journal_head must be there too: without it insertEntry has no last number
    // to go on from.
    bool headed = false;
    if (whole && q.exec(QStringLiteral("select count(*) from journal_head where id = 1")) && q.next())
        headed = q.value(0).toInt() == 1;
    int form = -1;
    if (q.exec(QStringLiteral("pragma user_version")) && q.next())
        form = q.value(0).toInt();
    if (whole && headed && form == Form)
        return;
    // Each statement can be repeated without harm, and user_version is set last: if the run stops
    // halfway, the form still differs from 2 and the next opening goes through the list again.
    // "insert or ignore" leaves an existing last_seq alone; a new file starts at 0, so its first
    // entry gets 1.
    for (const QString& s : {kCreate, kCreateSeq, kCreateHead,
                             QStringLiteral("insert or ignore into journal_head (id, last_seq) values (1, 0)"),
                             kCreateCopy, kCreateSince, QStringLiteral("pragma user_version = %1").arg(Form)})
        if (!q.exec(s))
            fail(path, q.lastError());
}

// What is wrong with an open journal file; `entries` gets every entry that could be read.
QStringList verify(const QSqlDatabase& db, bool firstForm, QList<Entry>* entries)
{
    QStringList problems;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("pragma integrity_check"))) {
        problems << QStringLiteral("무결성 검사를 할 수 없습니다: %1").arg(q.lastError().text());
    } else {
        QStringList lines;
        while (q.next())
            lines << q.value(0).toString();
        // A sound file answers with the single row "ok". Otherwise there is one row for each
        // fault, and the first three go into the message.
        if (lines != QStringList{QStringLiteral("ok")})
            problems << QStringLiteral("무결성 검사: %1").arg(lines.mid(0, 3).join(QStringLiteral("; ")));
    }
    // "order by 2, 1" goes by position in the select list: seq, then id. For the first form both
    // are the id.
    if (!q.exec(QStringLiteral("select %1 from journal order by 2, 1").arg(selectList(firstForm)))) {
        problems << QStringLiteral("항목을 읽을 수 없습니다: %1").arg(q.lastError().text());
        return problems;
    }
    qint64 expected = 1;
    int broken = 0;
    while (q.next()) {
        const Entry e = entryOf(rowOf(q), !firstForm);
        // With the numbers 1, 2, 5 the entry 5 meets expected 3 and reports that 5 follows 2;
        // expected then goes on from 6, so one gap is reported once, not again for each later
        // entry.
        if (e.seq != expected)
            problems << QStringLiteral("항목 번호 %1 다음에 %2: 빠진 항목이 있습니다").arg(expected - 1).arg(e.seq);
        expected = e.seq + 1;
        if (!e.intact)
            ++broken;
        entries->append(e);
    }
    // next() returns false both at the end and on a page that cannot be read; only the error tells
    // them apart. Without this test a file broken halfway would pass for a short one.
    if (q.lastError().isValid())
        problems << QStringLiteral("항목 %1 뒤를 읽을 수 없습니다: %2").arg(expected - 1).arg(q.lastError().text());
    if (broken > 0)
        problems << QStringLiteral("항목 %1건의 검사값이 내용과 맞지 않습니다").arg(broken);
    if (!firstForm) {
        // Catches entries lost from the end, where no gap shows: if journal_head says 7 and the
        // last entry read is 5, expected is 6 and 7 differs from 5. An empty journal has 0 on both
        // sides.
        if (!q.exec(QStringLiteral("select last_seq from journal_head where id = 1")) || !q.next())
            problems << QStringLiteral("마지막 항목 번호를 읽을 수 없습니다");
        else if (q.value(0).toLongLong() != expected - 1)
            problems << QStringLiteral("마지막으로 쓴 항목은 %1번인데 %2번까지만 있습니다")
                            .arg(q.value(0).toLongLong())
                            .arg(expected - 1);
    }
    return problems;
}

// What can still be read of a damaged file, entry by entry, from a copy of it (the file itself
// is not touched): a file cut short is read as far as it goes (its header made to say so in
// the copy), and an entry on a page that cannot be read is passed over, not the rest.
QList<Entry> salvage(const QString& path)
{
    // Every failure on the way returns what has been gathered so far, possibly nothing; no error
    // is thrown, so the caller judges by the number of entries.
    QList<Entry> out;
    QByteArray bytes;
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        bytes = f.readAll();
    }
    // The header of an SQLite file is 100 bytes long and starts with this text; the bytes read
    // below all lie within it.
    if (bytes.size() < 100 || !bytes.startsWith(QByteArrayLiteral("SQLite format 3")))
        return out;
    // Through quint8 first: where char is signed, a byte of 0x80 or more would otherwise be
    // extended with ones and spoil the numbers put together from it.
    const auto byte = [&](int i) { return quint32(quint8(bytes[i])); };
    // Big-endian in bytes 16 and 17: 0x10 0x00 gives 4096. The largest size, 65536, does not fit
    // into 16 bits and is written as 1.
    quint32 pageSize = (byte(16) << 8) | byte(17);
    if (pageSize == 1)
        pageSize = 65536;
    // 512 is SQLite's smallest page; the test also keeps a zero from reaching the division below.
    if (pageSize < 512)
        return out;
    const quint32 pages = quint32(bytes.size() / pageSize);
    const quint32 said = (byte(28) << 24) | (byte(29) << 16) | (byte(30) << 8) | byte(31);
    // A file of 10000 bytes with pages of 4096 has 2 whole pages. If the header says 3, the copy
    // is cut to 8192 bytes and bytes 28 to 31 are rewritten, high byte first, to say 2; SQLite
    // would otherwise refuse the file as malformed.
    if (pages < said) {
        bytes.truncate(qsizetype(pages) * pageSize);
        for (int i = 0; i < 4; ++i)
            bytes[28 + i] = char((pages >> (8 * (3 - i))) & 0xff);
    }
    bytes[18] = bytes[19] = char(1);  // read as a rollback-journal file: no -wal is looked for
    // The process id and the address of `out` keep two readings that run at the same time from
    // sharing a copy.
    const QString copy = QDir::temp().filePath(
        QStringLiteral("tagstation-journal-reading-%1-%2.sqlite").arg(QCoreApplication::applicationPid()).arg(quintptr(&out)));
    QFile::remove(copy);
    {
        QFile f(copy);
        // A copy written in part (a full disk) would look like a journal with entries missing, so
        // it is removed and nothing is returned.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush()) {
            f.close();
            QFile::remove(copy);
            return out;
        }
    }
    const QString connection = QStringLiteral("tagstation-journal-salvage-%1").arg(quintptr(&out));
    {
        // The inner block ends the life of `db` and its queries before removeDatabase(), which Qt
        // requires: a connection still held elsewhere is reported as in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(copy);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            const bool firstForm = !hasColumn(db, QStringLiteral("journal"), QStringLiteral("seq"));
            QSqlQuery q(db);
            qint64 highest = 0;
            if (q.exec(QStringLiteral("select max(id) from journal")) && q.next())
                highest = q.value(0).toLongLong();
            // Without the highest number (its page lost), entries are looked for until a long
            // run of numbers finds none.
            int misses = 0;
            // One query for each id, so that a bad page costs the entries on it and not those
            // after it, as a single scan would. With highest 3 the ids 1 to 3 are tried; with
            // highest unknown the loop ends after 500 misses in a row, and each entry found sets
            // that count back to 0.
            for (qint64 id = 1; highest > 0 ? id <= highest : misses < 500; ++id) {
                if (!exec(q, QStringLiteral("select %1 from journal where id = ?").arg(selectList(firstForm)), {id})
                    || !q.next()) {
                    ++misses;
                    continue;
                }
                misses = 0;
                out.append(entryOf(rowOf(q), !firstForm));
            }
            // The entries were collected by id; callers renumber or show them in the order of seq.
            std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    QFile::remove(copy);
    return out;
}

// The journal of the first form brought to this one, in one transaction: every entry numbered
// in the order it was made and given its check.
void migrate(QSqlDatabase& db, const QString& path)
{
    QSqlQuery q(db);
    if (!db.transaction())
        fail(path, db.lastError());
    // Does not return, since fail() throws. The error is handed over before the rollback, which
    // could replace the one the connection holds.
    auto undo = [&](const QSqlError& e) {
        db.rollback();
        fail(path, e);
    };
    for (const QString& s : {QStringLiteral("alter table journal add column seq integer"),
                             QStringLiteral("alter table journal add column clock_offset_ms integer"),
                             QStringLiteral("alter table journal add column check_sum text")})
        if (!q.exec(s))
            undo(q.lastError());
    // The ids are gathered first, so that no read of the table is still under way while its rows
    // are updated.
    if (!q.exec(QStringLiteral("select id from journal order by id")))
        undo(q.lastError());
    QList<qint64> ids;
    while (q.next())
        ids << q.value(0).toLongLong();
    QSqlQuery u(db);
    // openStation calls migrate only after verify found the ids running from 1 without a gap, so
    // the numbers given here equal the ids.
    for (int i = 0; i < ids.size(); ++i)
        if (!exec(u, QStringLiteral("update journal set seq = ? where id = ?"), {i + 1, ids[i]}))
            undo(u.lastError());
    // Read again after the numbering: the check covers seq, and one made earlier would not match
    // the finished row.
    if (!q.exec(QStringLiteral("select %1 from journal").arg(selectList(false))))
        undo(q.lastError());
    while (q.next()) {
        const QVariantList row = rowOf(q);
        if (!exec(u, QStringLiteral("update journal set check_sum = ? where id = ?"), {checkOf(row), row.value(0)}))
            undo(u.lastError());
    }
    for (const QString& s : {kCreateSeq, kCreateHead})
        if (!q.exec(s))
            undo(q.lastError());
    // Must equal the highest seq just given, or the next verify reports entries lost from the end.
    if (!exec(q, QStringLiteral("insert or replace into journal_head (id, last_seq) values (1, ?)"),
              {qlonglong(ids.size())}))
        undo(q.lastError());
    // user_version is not set here. createTables, which openStation calls next, sets it and adds
    // the day_copy tables.
    if (!db.commit())
        undo(db.lastError());
    qCInfo(stationlog::lcRegister).noquote()
        << "the journal" << path << "is brought to its present form:" << ids.size() << "entries numbered and checked";
}

// What a journal holds besides its entries: the day's copy, as rows to write again.
struct CopyRows {
    QVariantList copy;  // data, saved_dt; empty: none
    QList<QVariantList> since;
};

// Does not fail: a table that is missing or cannot be read leaves its part empty, and writeCopy
// then writes nothing for that part.
CopyRows readCopy(const QSqlDatabase& db)
{
    CopyRows c;
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("select data, saved_dt from day_copy where id = 1")) && q.next())
        c.copy = {q.value(0), q.value(1)};
    if (q.exec(QStringLiteral("select seq, online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, tag_no "
                              "from day_copy_since order by seq")))
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < 8; ++i)
                row << q.value(i);
            c.since << row;
        }
    return c;
}

// Runs inside fillNew's transaction. A row that cannot be written is passed over and does not stop
// the journal entries from being committed. The rows keep their old seq, and with it their order.
void writeCopy(QSqlDatabase& db, const CopyRows& c)
{
    QSqlQuery q(db);
    if (!c.copy.isEmpty())
        exec(q, QStringLiteral("insert or replace into day_copy (id, data, saved_dt) values (1, ?, ?)"), c.copy);
    for (const QVariantList& row : c.since)
        exec(q,
             QStringLiteral("insert into day_copy_since (seq, online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, "
                            "tag_no) values (?, ?, ?, ?, ?, ?, ?, ?)"),
             row);
}

// Writes `rows` (complete, their checks included) and the copy into a new journal at `path`.
void fillNew(const QString& path, const QString& connection, const QList<QVariantList>& rows, qint64 lastSeq,
             const CopyRows& copy)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        // Leaves the function by throwing. The handle is let go before removeDatabase(), so that
        // the connection name is free again and not left registered.
        auto done = [&](const QSqlError& e) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection);
            fail(path, e);
        };
        if (!db.open())
            done(db.lastError());
        try {
            // Caught and passed through done(), since an exception going straight out would leave
            // the connection registered.
            createTables(db, path);
        } catch (const DbError& e) {
            done(QSqlError(e.text()));
        }
        if (!db.transaction())
            done(db.lastError());
        QSqlQuery q(db);
        QStringList marks;
        for (int i = 0; i < kRowColumns.size(); ++i)
            marks << QStringLiteral("?");
        const QString insert = QStringLiteral("insert into journal (%1) values (%2)")
                                   .arg(kRowColumns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        for (const QVariantList& row : rows)
            if (!exec(q, insert, row)) {
                // Copied before the rollback, which may overwrite the error to be reported.
                const QSqlError e = q.lastError();
                db.rollback();
                done(e);
            }
        // lastSeq must be the highest seq among `rows`, or the new file would itself be reported
        // as damaged at its next opening.
        if (!exec(q, QStringLiteral("update journal_head set last_seq = ? where id = 1"), {lastSeq})) {
            const QSqlError e = q.lastError();
            db.rollback();
            done(e);
        }
        writeCopy(db, copy);
        if (!db.commit()) {
            const QSqlError e = db.lastError();
            db.rollback();
            done(e);
        }
        // Releases the prepared statement, which holds on to the connection, before the close.
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

}  // namespace

// A station time of 10:00:00.000 with an offset of -1500 ms gives 09:59:58.500. Without a known
// offset the station's own time stands.
QDateTime Entry::ServerTime() const
{
    return clockOffsetMs ? stationTime.addMSecs(*clockOffsetMs) : stationTime;
}

// These words are stored in the file and covered by the check. If one were renamed, rows holding
// the old word would be read back as Waiting by stateOf.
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

// Wording for people. The journal file holds StateName's words, so a change here does not touch
// stored entries.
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

// Depends on the working directory at the time of the call: a program started from another
// directory gets another journal.
QString Journal::DefaultPath()
{
    return QDir::current().absoluteFilePath(QStringLiteral("tagstation-journal.sqlite"));
}

// The object's address is part of the connection name, so several journals can be open at once
// without sharing a connection. Both ways of opening throw DbError when they fail.
Journal::Journal(const QString& path, Access access)
    : path_(path), name_(QStringLiteral("tagstation-journal-%1").arg(quintptr(this))), access_(access)
{
    if (access == Access::Look)
        openLook();
    else
        openStation();
}

void Journal::openLook()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db.setDatabaseName(path_);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    // Throws. A QSqlQuery still alive must be reset before the call, as it would hold the
    // connection that is removed here.
    auto refuse = [&](const QSqlError& e) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
        fail(path_, e);
    };
    if (!db.open())
        refuse(db.lastError());
    // Another program's database is not read as an empty journal, and nothing is written.
    {
        QSqlQuery q(db);
        q.exec(QStringLiteral("pragma busy_timeout = 5000"));
        // SQLite reads the file at the first query and not at open(), so damage, or a file that is
        // no database, shows here.
        if (!q.exec(QStringLiteral("select count(*) from sqlite_master where type = 'table' and name = 'journal'"))
            || !q.next()) {
            const QSqlError e = q.lastError();
            // A journal too damaged to open (cut short, say) is still read as far as it can be.
            salvaged_ = isBusy(e) ? QList<Entry>() : salvage(path_);
            // Reached with an empty list when the file is busy or nothing could be read from it;
            // the error then goes to the caller.
            if (salvaged_.isEmpty()) {
                q = QSqlQuery();
                refuse(e);
            }
            // A list of problems that is not empty makes Entries and Count answer from salvaged_
            // instead of the connection.
            problems_ << QStringLiteral("열 수 없습니다: %1").arg(e.text());
            return;
        }
        if (q.value(0).toInt() == 0) {
            q = QSqlQuery();
            refuse(QSqlError(QStringLiteral("the file holds no journal"), QString(), QSqlError::UnknownError));
        }
    }
    QList<Entry> read;
    problems_ = verify(db, !hasColumn(db, QStringLiteral("journal"), QStringLiteral("seq")), &read);
    if (!problems_.isEmpty()) {
        // The scan in verify ends at the first page it cannot read, while salvage goes on behind
        // it; the longer list is kept, and on a tie the one already read.
        QList<Entry> more = salvage(path_);
        salvaged_ = more.size() > read.size() ? more : read;
    }
}

void Journal::openStation()
{
    // Must be asked before open(), which creates a missing file.
    const bool existed = QFileInfo::exists(path_);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db.setDatabaseName(path_);
    auto drop = [&] {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    };
    QStringList problems;
    QList<Entry> read;
    CopyRows copy;
    if (!db.open()) {
        const QSqlError e = db.lastError();
        // Neither is damage: a new file that cannot be created or a file held by another process
        // is reported, and nothing is moved aside.
        if (!existed || isBusy(e)) {
            drop();
            fail(path_, e);
        }
        problems << QStringLiteral("열 수 없습니다: %1").arg(e.text());
    } else if (existed) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("pragma busy_timeout = 5000"));
        if (!q.exec(QStringLiteral("select count(*) from sqlite_master where type = 'table' and name = 'journal'"))
            || !q.next()) {
            const QSqlError e = q.lastError();
            if (isBusy(e)) {
                q = QSqlQuery();
                drop();
                fail(path_, e);
            }
            problems << QStringLiteral("열 수 없습니다: %1").arg(e.text());
        } else if (q.value(0).toInt() > 0) {
            // A file without a journal table, as a new or empty one is, skips this branch with no
            // problems and gets its tables from createTables below.
            const bool firstForm = !hasColumn(db, QStringLiteral("journal"), QStringLiteral("seq"));
            problems = verify(db, firstForm, &read);
            if (problems.isEmpty()) {
                // The whole journal in the one file from here on: a write-ahead log of the
                // first form is checkpointed into it and removed.
                q.exec(QStringLiteral("pragma journal_mode = delete"));
                if (firstForm) {
                    q = QSqlQuery();
                    // The destructor does not run when the constructor throws, so the connection
                    // has to be removed here.
                    try {
                        migrate(db, path_);
                    } catch (...) {
                        drop();
                        throw;
                    }
                }
            } else {
                // Taken now, while the damaged file is still open: salvage brings back entries
                // only, not the day's copy.
                copy = readCopy(db);
            }
        }
    }
    if (!problems.isEmpty()) {
        // Never written again: kept aside as it is, for the office; a new journal takes over
        // what still reads whole and must still be done.
        drop();
        // Read before the file is moved; afterwards the path names the new journal, which has to
        // be given these rights.
        unsigned mode = 0;
        quint64 dev = 0, ino = 0;
        statFile(path_, &dev, &ino, &mode);
        QList<Entry> more = salvage(path_);
        if (more.size() > read.size())
            read = more;
        const QString kept = setAside(path_, QStringLiteral("damaged"));
        QList<QVariantList> rows;
        qint64 seq = 0;
        for (const Entry& e : read) {
            // Sent, discarded and retried entries stay in the file kept aside, as do those whose
            // check fails, since their content cannot be relied on.
            if (!e.intact || (e.state != State::Waiting && e.state != State::Conflict))
                continue;
            // Entries 3 (sent), 4 (waiting) and 6 (conflict) become 1 (the former 4) and 2 (the
            // former 6). The numbering has to start again without gaps for verify to accept the
            // file, and since id and seq are covered by the check, the check is made anew.
            Entry again = e;
            again.seq = ++seq;
            again.id = seq;
            QVariantList row = rowOf(again);
            row[21] = checkOf(row);
            rows << row;
        }
        fillNew(path_, name_ + QStringLiteral("-new"), rows, seq, copy);
        keepMode(path_, mode);
        notice_ = QStringLiteral("작업 기록 파일이 손상되어 %1 (으)로 옮겨 두고 새 작업 기록을 시작했습니다. "
                                 "기록된 작업 일부가 빠졌을 수 있습니다 (전송대기·충돌 %2건을 옮겨 적음): %3")
                      .arg(kept)
                      .arg(rows.size())
                      .arg(problems.join(QStringLiteral("; ")));
        qCCritical(stationlog::lcRegister).noquote()
            << "the journal" << path_ << "is damaged (" + problems.join(QStringLiteral("; "))
                   + "); kept as" << kept << "and a new one started with" << rows.size() << "entries carried over";
        // drop() removed the connection; it is registered again under the same name, which the
        // other methods look up, and now opens the new file.
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path_);
        if (!db.open()) {
            const QSqlError e = db.lastError();
            drop();
            fail(path_, e);
        }
    }
    try {
        createTables(db, path_);
    } catch (...) {
        drop();
        throw;
    }
    // Remembered for ensureFile: a later difference means that another file, or none, stands at
    // the path.
    statFile(path_, &dev_, &ino_, &mode_);
    // Fills counts_, so that Count has a last known number to return if its query fails later.
    for (State s : kStates)
        Count(s);
}

Journal::~Journal()
{
    {
        // The argument false keeps Qt from opening a closed connection just to close it. The block
        // ends the handle before removeDatabase().
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

// Logs a problem when it first appears or changes, not at each repeated attempt. An empty text
// clears it; until then ensureFile reopens the file before each write.
void Journal::noteWrite(const QString& problem) const
{
    if (!problem.isEmpty() && problem != writeProblem_)
        qCWarning(stationlog::lcRegister).noquote() << "the journal" << path_ << "is not written:" << problem;
    writeProblem_ = problem;
}

// Must be called before a write and outside a transaction: it may close the connection, and
// "vacuum into" does not run inside one.
void Journal::ensureFile()
{
    quint64 dev = 0, ino = 0;
    const bool present = statFile(path_, &dev, &ino);
    if (present && dev == dev_ && ino == ino_) {
        if (!writeProblem_.isEmpty()) {
            // After a failed write the file is opened again: one that could not be opened for
            // writing (read-only, immutable) was opened for reading only, and stays so.
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.close();
            if (!db.open())
                fail(path_, db.lastError());
            createTables(db, path_);
        }
        return;
    }
    // The connection still reads the file it opened, deleted or not: the whole of it (every
    // table) is written into a new file beside the journal's name and put in place whole.
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select count(*) from journal")) || !q.next())
        fail(path_, q.lastError());
    const int entries = q.value(0).toInt();
    // In the same directory, hence on the same file system, so that the rename below replaces the
    // name in one step.
    const QString fresh = path_ + QStringLiteral(".moving");
    // "vacuum into" refuses a target that already has content, such as one left by an earlier
    // attempt that was cut off.
    for (const QString& side : {QString(), QStringLiteral("-journal")})
        QFile::remove(fresh + side);
    if (!exec(q, QStringLiteral("vacuum into ?"), {fresh})) {
        const QSqlError e = q.lastError();
        QFile::remove(fresh);
        fail(path_, e);
    }
    q = QSqlQuery();
    // The rights noted at opening: the file they belonged to is no longer at the path to be asked.
    keepMode(fresh, mode_);
    QString kept;
    if (present) {
        // If the foreign file cannot be moved, the fresh copy is removed and the connection stays
        // on the old file, so the next write can try again.
        try {
            kept = setAside(path_, QStringLiteral("replaced"));
        } catch (...) {
            QFile::remove(fresh);
            throw;
        }
    }
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path_).constData()) != 0) {
        QFile::remove(fresh);
        throw DbError(QStringLiteral("작업 기록 파일 %1 을(를) 새로 만들 수 없습니다").arg(path_));
    }
    // A deleted file lives on only as long as it is held open. The close therefore comes after the
    // full copy has taken the journal's name.
    db.close();
    db.setDatabaseName(path_);
    if (!db.open())
        fail(path_, db.lastError());
    createTables(db, path_);
    // Without the new identity the next write would take the journal just made for a foreign file
    // and move it aside again.
    statFile(path_, &dev_, &ino_);
    notice_ = present ? QStringLiteral("작업 기록 파일 %1 이(가) 다른 파일로 바뀌어 있어 %2 (으)로 옮겨 두고, "
                                       "작업 기록 %3건을 새 파일 %1 에 옮겨 적었습니다")
                            .arg(path_, kept)
                            .arg(entries)
                      : QStringLiteral("작업 기록 파일 %1 이(가) 지워져 있어 작업 기록 %2건을 새 파일에 옮겨 적었습니다")
                            .arg(path_)
                            .arg(entries);
    qCCritical(stationlog::lcRegister).noquote()
        << "the journal" << path_
        << (present ? "was replaced (the other file kept as " + kept + ")" : QStringLiteral("was deleted"))
        << "under the station; its" << entries << "entries are in a new file there";
}

// Runs inside the caller's transaction and leaves the rollback to it. Append and Retry both go
// through here, so that the entry, its check and journal_head's number are committed together or
// not at all.
void Journal::insertEntry(Entry& e)
{
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select last_seq from journal_head where id = 1")) || !q.next())
        fail(path_, q.lastError());
    // Taken from journal_head and not from the highest seq present, so that a lost last entry is
    // not covered up by reuse of its number: with last_seq 41 the new entry is 42.
    e.seq = q.value(0).toLongLong() + 1;
    // Retry passes a copy of the entry in conflict; what is left of its outcome must not appear in
    // the new one.
    e.state = State::Waiting;
    e.heldTag.clear();
    e.tagPlace.clear();
    e.note.clear();
    e.doneAt = QDateTime();
    if (!e.clockOffsetMs)
        e.clockOffsetMs = clockOffset_;
    QVariantList row = rowOf(e);
    row.removeFirst();  // the id is the file's to give
    row.removeLast();
    // The 20 columns from seq to done_dt, matching the row of 22 values with its first and last
    // removed.
    QStringList cols = kRowColumns.mid(1, kChecked - 1);
    QStringList marks;
    for (int i = 0; i < cols.size(); ++i)
        marks << QStringLiteral("?");
    if (!exec(q,
              QStringLiteral("insert into journal (%1) values (%2)")
                  .arg(cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
              row))
        fail(path_, q.lastError());
    // The check covers the id, which is known only now; hence an insert without a check and an
    // update after it.
    e.id = q.lastInsertId().toLongLong();
    QVariantList full = rowOf(e);
    if (!exec(q, QStringLiteral("update journal set check_sum = ? where id = ?"), {checkOf(full), e.id})
        || !exec(q, QStringLiteral("update journal_head set last_seq = ? where id = 1"), {e.seq}))
        fail(path_, q.lastError());
}

// Fills in the entry's id and number and returns the id. On failure nothing is stored, the id is 0
// and the DbError goes on to the caller, with its text also kept as the write problem.
qint64 Journal::Append(Entry& e)
{
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    try {
        ensureFile();
        if (!db.transaction())
            fail(path_, db.lastError());
        try {
            insertEntry(e);
        } catch (...) {
            db.rollback();
            throw;
        }
        if (!db.commit()) {
            const QSqlError error = db.lastError();
            db.rollback();
            fail(path_, error);
        }
    } catch (const DbError& err) {
        e.id = 0;
        noteWrite(err.text());
        throw;
    }
    noteWrite(QString());
    // Raised by hand after the commit, so the cached count is right without another query.
    ++counts_[int(State::Waiting)];
    return e.id;
}

QList<Entry> Journal::Entries(std::optional<State> state) const
{
    // The connection may stop at the first bad page or read nothing at all, so the entries
    // gathered at opening are given instead.
    if (access_ == Access::Look && !problems_.isEmpty()) {
        QList<Entry> out;
        for (const Entry& e : salvaged_)
            if (!state || e.state == *state)
                out.append(e);
        return out;
    }
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    // The first form can be met only when looking; the station migrates it at opening.
    const bool firstForm = access_ == Access::Look && !hasColumn(db, QStringLiteral("journal"), QStringLiteral("seq"));
    QSqlQuery q(db);
    q.prepare(QStringLiteral("select %1 from journal%2 order by 2, 1")
                  .arg(selectList(firstForm), state ? QStringLiteral(" where state = ?") : QString()));
    if (state)
        q.addBindValue(StateName(*state));
    if (!q.exec())
        fail(path_, q.lastError());
    QList<Entry> out;
    while (q.next())
        out.append(entryOf(rowOf(q), !firstForm));
    // A damaged file looked at: what could be read (Problems() says the rest).
    if (q.lastError().isValid() && access_ == Access::Station)
        fail(path_, q.lastError());
    return out;
}

// Expects the columns of the present form. An unknown id gives no entry, while a failed read
// throws DbError.
std::optional<Entry> Journal::Find(qint64 id) const
{
    QSqlQuery q(QSqlDatabase::database(name_, false));
    q.prepare(QStringLiteral("select %1 from journal where id = ?").arg(selectList(false)));
    q.addBindValue(id);
    if (!q.exec())
        fail(path_, q.lastError());
    if (!q.next())
        return std::nullopt;
    return entryOf(rowOf(q), true);
}

// The oldest waiting entry by seq. A failed read does not throw: it is noted as a problem and
// gives the same empty result as a journal with nothing waiting. Whether the entry's check holds
// is told by `intact`.
std::optional<Entry> Journal::NextWaiting() const
{
    QSqlQuery q(QSqlDatabase::database(name_, false));
    q.prepare(QStringLiteral("select %1 from journal where state = ? order by seq limit 1").arg(selectList(false)));
    q.addBindValue(StateName(State::Waiting));
    if (!q.exec()) {
        noteWrite(q.lastError().text());
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    return entryOf(rowOf(q), true);
}

int Journal::Count(State s) const
{
    if (access_ == Access::Look && !problems_.isEmpty())
        return int(std::count_if(salvaged_.begin(), salvaged_.end(), [s](const Entry& e) { return e.state == s; }));
    QSqlQuery q(QSqlDatabase::database(name_, false));
    q.prepare(QStringLiteral("select count(*) from journal where state = ?"));
    q.addBindValue(StateName(s));
    // When the query fails, the last number counted is returned instead of an error.
    if (q.exec() && q.next())
        counts_[int(s)] = q.value(0).toInt();
    return counts_[int(s)];
}

// Replaces the whole outcome (state, note, held tag, place, time) and makes the check anew over
// the complete row. Returns false, without throwing, for an unknown id or a failed write; the
// latter is noted as the write problem.
bool Journal::setState(qint64 id, State s, const QString& note, const QString& heldTag, const QString& tagPlace)
{
    try {
        ensureFile();
        std::optional<Entry> e = Find(id);
        if (!e)
            return false;
        e->state = s;
        e->note = note;
        e->heldTag = heldTag;
        e->tagPlace = tagPlace;
        e->doneAt = QDateTime::currentDateTime();
        QVariantList row = rowOf(*e);
        QSqlQuery q(QSqlDatabase::database(name_, false));
        // The positions follow kRowColumns: 14 state, 19 note, 17 held_tag, 18 tag_place, 20
        // done_dt. Columns not written here go into the check as they were read, so they must come
        // back from Entry unchanged.
        if (!exec(q,
                  QStringLiteral("update journal set state = ?, note = ?, held_tag = ?, tag_place = ?, done_dt = ?, "
                                 "check_sum = ? where id = ?"),
                  {row[14], row[19], row[17], row[18], row[20], checkOf(row), id}))
            fail(path_, q.lastError());
    } catch (const DbError& err) {
        noteWrite(err.text());
        return false;
    } catch (const std::exception& err) {
        noteWrite(QString::fromUtf8(err.what()));
        return false;
    }
    noteWrite(QString());
    return true;
}

bool Journal::MarkSent(qint64 id, const QString& note)
{
    return setState(id, State::Sent, note);
}

// The held tag and its place are what Retry later hands to the new entry as `replaces` and
// `tagWas`.
bool Journal::MarkConflict(qint64 id, const QString& heldTag, const QString& tagPlace, const QString& note)
{
    return setState(id, State::Conflict, note, heldTag, tagPlace);
}

bool Journal::Discard(qint64 id)
{
    std::optional<Entry> e;
    try {
        e = Find(id);
    } catch (const DbError& err) {
        noteWrite(err.text());
        return false;
    }
    // Only a conflict can be discarded. Its note, held tag and place are passed back in because
    // setState overwrites them all.
    return e && e->state == State::Conflict && setState(id, State::Discarded, e->note, e->heldTag, e->tagPlace);
}

// Closes the conflict and appends a new waiting entry, in one transaction: with only one of the
// two stored, the work would be either lost or listed twice. Returns the new id, or 0 when the id
// is unknown or not in conflict; failures throw DbError.
qint64 Journal::Retry(qint64 id)
{
    std::optional<Entry> e = Find(id);
    if (!e || e->state != State::Conflict)
        return 0;
    ensureFile();
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (!db.transaction())
        fail(path_, db.lastError());
    Entry again = *e;
    // The tag found in the way becomes the one the new entry replaces.
    again.replaces = e->heldTag;
    again.tagWas = e->tagPlace;
    // Cleared so that insertEntry puts in the offset known now; the station time stays that of the
    // first attempt.
    again.clockOffsetMs.reset();
    try {
        // Built from the entry as read, so its note, held tag and place stay in the closed row and
        // in its check.
        Entry retried = *e;
        retried.state = State::Retried;
        retried.doneAt = QDateTime::currentDateTime();
        QVariantList row = rowOf(retried);
        QSqlQuery q(db);
        if (!exec(q, QStringLiteral("update journal set state = ?, done_dt = ?, check_sum = ? where id = ?"),
                  {row[14], row[20], checkOf(row), id}))
            fail(path_, q.lastError());
        insertEntry(again);
    } catch (const DbError& err) {
        db.rollback();
        noteWrite(err.text());
        throw;
    }
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        noteWrite(error.text());
        fail(path_, error);
    }
    noteWrite(QString());
    return again.id;
}

void Journal::SaveCopy(const QByteArray& data)
{
    ensureFile();
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (!db.transaction())
        fail(path_, db.lastError());
    QSqlQuery q(db);
    q.prepare(QStringLiteral("insert or replace into day_copy (id, data, saved_dt) values (1, ?, ?)"));
    q.addBindValue(data);
    q.addBindValue(stamp(QDateTime::currentDateTime()));
    // Both in one transaction: rows left over from the time before this copy would otherwise be
    // added to it again on loading.
    if (!q.exec() || !q.exec(QStringLiteral("delete from day_copy_since"))) {
        const QSqlError e = q.lastError();
        db.rollback();
        fail(path_, e);
    }
    if (!db.commit()) {
        const QSqlError e = db.lastError();
        db.rollback();
        fail(path_, e);
    }
}

// Runs as a single statement outside a transaction, since SQLite does not change the synchronous
// level inside one.
void Journal::AddToCopy(const Entry& e)
{
    ensureFile();
    QSqlQuery q(QSqlDatabase::database(name_, false));
    // One commit without the wait for the disk; the journal's own rows keep theirs.
    if (!q.exec(QStringLiteral("pragma synchronous = normal")))
        fail(path_, q.lastError());
    q.prepare(QStringLiteral("insert into day_copy_since (online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, "
                             "tag_no) values (?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant& v : QVariantList{e.onlineCode, e.ymd, e.animalCd, e.receiveNo, e.carcassNo, e.lrGb, e.tagNo})
        q.addBindValue(v);
    const bool ok = q.exec();
    // Kept until the full level is set again, which happens whether or not the insert succeeded;
    // the entries appended later rely on it.
    const QSqlError error = q.lastError();
    QSqlQuery full(QSqlDatabase::database(name_, false));
    if (!full.exec(QStringLiteral("pragma synchronous = full")))
        fail(path_, full.lastError());
    if (!ok)
        fail(path_, error);
}

// Without a saved copy the result is empty, even if day_copy_since has rows. The entries in
// `since` carry the seven stored fields only; the rest keep their defaults.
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
