// The journal file as a line really treats it: a station process killed with SIGKILL while it
// journals, and a copy of the one file made then; a journal of the previous form opened; a
// truncated, scrambled or edited journal at start (kept aside under a new name, a new one
// started with what still reads whole, the station told); a journal deleted or replaced under
// the running station; a full filesystem and a file that cannot be written during the
// catch-up (a small tmpfs mounted here; an immutable folder), which never end the station and
// leave the entry waiting. The program is also the journaling process (--write <path>).
#include "db/Journal.h"
#include "db/RunValues.h"
#include "tagging/Workflow.h"
#include "tests/common/TestOperator.h"
#include "tests/common/ScriptedMessages.h"
#include "tests/common/TestDb.h"
#include "tests/tagging/Rows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using journal::Entry;
using journal::Journal;
using journal::State;

namespace {

const QString Day = QStringLiteral("2026-03-02");
constexpr int Office = 101;

QString Tag(int n)
{
    return QStringLiteral("4100000%1").arg(n, 4, 10, QLatin1Char('0'));
}

Entry PigEntry(int n)
{
    Entry e;
    e.onlineCode = QString::number(Office);
    e.ymd = Day;
    e.animalCd = QStringLiteral("2");
    e.receiveNo = 1;
    e.carcassNo = n;
    e.lrGb = QStringLiteral("1");
    e.tagNo = Tag(n);
    e.operId = QStringLiteral("1001");
    e.operName = QStringLiteral("김작업");
    e.carcassText = QString::number(n);
    e.stationTime = QDateTime(QDate(2026, 3, 2), QTime(9, 0)).addSecs(n);
    return e;
}

QStringList TagsOf(const QList<Entry>& entries)
{
    QStringList out;
    for (const Entry& e : entries)
        out << e.tagNo;
    return out;
}

QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The files beside the journal that are not it (kept aside, or SQLite's own).
QStringList Beside(const QString& dir, const QString& journalName)
{
    QStringList out = QDir(dir).entryList(QDir::Files, QDir::Name);
    out.removeAll(journalName);
    return out;
}

// The journaling process: entries one after another, each reported once Append returned.
int WriteForever(const QString& path)
{
    Journal j(path);
    for (int n = 1;; ++n) {
        Entry e = PigEntry(n);
        j.Append(e);
        std::printf("written %s\n", qPrintable(e.tagNo));
        std::fflush(stdout);
    }
}

// A journal of the first form, as the previous version left it when killed: write-ahead log
// (the entries still in the -wal), no sequence and no checks.
void WriteFirstForm(const QString& path, int waiting, int sent)
{
    const QString source = path + QStringLiteral(".writing");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("first-form"));
        db.setDatabaseName(source);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("pragma journal_mode = wal")));
        QVERIFY(q.exec(QStringLiteral(
            "create table journal (id integer primary key autoincrement,"
            " online_cd text not null, kill_ymd text not null, animal_cd text not null,"
            " receive_no integer not null, mt_no integer not null, lr_gb text not null,"
            " tag_no text not null, oper_id text, oper_nm text, carcass_text text,"
            " station_dt text not null, state text not null,"
            " replaces text, tag_was text, held_tag text, tag_place text, note text, done_dt text)")));
        QVERIFY(q.exec(QStringLiteral("create table day_copy (id integer primary key check (id = 1), data blob not "
                                      "null, saved_dt text not null)")));
        QVERIFY(q.exec(QStringLiteral(
            "create table day_copy_since (seq integer primary key autoincrement, online_cd text not null,"
            " kill_ymd text not null, animal_cd text not null, receive_no integer not null, mt_no integer not null,"
            " lr_gb text not null, tag_no text not null)")));
        // Kept from the checkpoint SQLite makes on closing: the entries stay in the -wal.
        QVERIFY(q.exec(QStringLiteral("pragma wal_autocheckpoint = 0")));
        for (int n = 1; n <= waiting + sent; ++n) {
            const Entry e = PigEntry(n);
            q.prepare(QStringLiteral("insert into journal (online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, "
                                     "tag_no, oper_id, oper_nm, carcass_text, station_dt, state) "
                                     "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            for (const QVariant& v : QVariantList{e.onlineCode, e.ymd, e.animalCd, e.receiveNo, e.carcassNo, e.lrGb,
                                                  e.tagNo, e.operId, e.operName, e.carcassText,
                                                  e.stationTime.toString(Qt::ISODateWithMs),
                                                  n <= sent ? QStringLiteral("sent") : QStringLiteral("waiting")})
                q.addBindValue(v);
            QVERIFY(q.exec());
        }
        // The files as a killed process leaves them: nothing checkpointed.
        QVERIFY(QFile::copy(source, path));
        QVERIFY(QFile::copy(source + QStringLiteral("-wal"), path + QStringLiteral("-wal")));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("first-form"));
    QFile::remove(source);
}

// A small filesystem of its own (tmpfs), for a disk that fills up; only root can mount one.
struct SmallDisk {
    QTemporaryDir dir;
    bool mounted = false;
    explicit SmallDisk(const char* size)
    {
        if (geteuid() != 0)
            return;
        mounted = ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, size) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
    QString path() const { return dir.path(); }
    // Fills what is left with a file of its own; freed by Free().
    bool Fill()
    {
        QFile f(dir.filePath(QStringLiteral("filler")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'x');
        while (f.write(block) == block.size() && f.flush()) {
        }
        return true;
    }
    void Free() { QFile::remove(dir.filePath(QStringLiteral("filler"))); }
};

// A folder nobody may write in now: immutable for root, without write permission otherwise.
struct Unwritable {
    QString folder;
    QStringList files;
    bool on = false;
    bool Set(const QString& f, const QStringList& inside)
    {
        folder = f;
        files = inside;
        if (geteuid() == 0) {
            QStringList args{QStringLiteral("+i")};
            args << inside << folder;
            on = QProcess::execute(QStringLiteral("chattr"), args) == 0;
        } else {
            on = QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        return on;
    }
    void Clear()
    {
        if (!on)
            return;
        if (geteuid() == 0) {
            QStringList args{QStringLiteral("-i")};
            args << files << folder;
            QProcess::execute(QStringLiteral("chattr"), args);
        } else {
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        on = false;
    }
    ~Unwritable() { Clear(); }
};

// One station and the server's embedded database; the road between them can be cut. The
// journal lives in `journalDir`.
struct Line {
    TestDb db;
    ScriptedMessages msgs;
    QString journalDir;
    bool down = false;
    std::shared_ptr<tagging::Offline> offline;

    explicit Line(const QString& dir) : journalDir(dir)
    {
        ResetRunValues();
        offline = std::make_shared<tagging::Offline>(journalPath());
        for (int mt = 1; mt <= 8; ++mt)
            db.addMeat(Office, Day, QStringLiteral("2"), 1, mt);
    }
    QString journalPath() const { return QDir(journalDir).filePath(QStringLiteral("tagstation-journal.sqlite")); }
    tagging::Env env()
    {
        tagging::Env e;
        e.onlineCode = [] { return QString::number(Office); };
        e.date = [] { return Day; };
        e.paint = [] {};
        e.oper = TestOperator;
        auto noAnswer = [] { return DbError(QStringLiteral("데이터베이스가 응답하지 않습니다 (10초)"), DbFault::NoAnswer); };
        e.database = [this, noAnswer](const std::function<void()>& job) {
            if (down)
                throw noAnswer();
            job();
        };
        e.offline = offline;
        e.background = [this, noAnswer](std::function<void()> work, std::function<void(std::exception_ptr)> done) {
            if (down) {
                done(std::make_exception_ptr(noAnswer()));
                return;
            }
            tagging::RunNow(work, done);
        };
        return e;
    }
    std::unique_ptr<tagging::PigWorkflow> open()
    {
        auto w = std::make_unique<tagging::PigWorkflow>(env());
        w->Reset(QDate::fromString(Day, Qt::ISODate));
        w->OpenDay();
        w->CountRefresh();
        return w;
    }
    QStringList bindings()
    {
        return TagRows(db.db(), QStringLiteral("select tag_no, receive_no, mt_no, lr_gb from auctag order by tag_no"));
    }
    QStringList audit()
    {
        return TagRows(db.db(),
                       QStringLiteral("select tag_no, receive_no, mt_no, lr_gb from auclogtag order by tag_no"));
    }
    int count(State s) { return offline->Journal().Count(s); }
};

}  // namespace

class TestJournalFile : public QObject {
    Q_OBJECT
private slots:
    void copyAfterAKill_data();
    void copyAfterAKill();
    void firstFormKept();
    void damagedAtStart_data();
    void damagedAtStart();
    void movedUnderTheStation_data();
    void movedUnderTheStation();
    void catchUpCannotMark_data();
    void catchUpCannotMark();
    void registrationNotWritten();
    void clockOffsetKept();
};

void TestJournalFile::copyAfterAKill_data()
{
    QTest::addColumn<int>("after");  // entries reported written before the kill
    QTest::newRow("1") << 1;
    QTest::newRow("40") << 40;
    QTest::newRow("300") << 300;
}

// A process journals entries one after another and is killed with SIGKILL: a copy of the one
// journal file, made at once, holds every entry it reported written (no -wal beside it to
// copy), and the station started again on the file finds them all and no damage.
void TestJournalFile::copyAfterAKill()
{
    QFETCH(int, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagstation-journal.sqlite"));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--write"), path});
    QVERIFY(child.waitForStarted());
    QStringList reported;
    QByteArray pending;
    while (reported.size() < after) {
        QVERIFY2(child.waitForReadyRead(20000), "the journaling process reports nothing");
        pending += child.readAllStandardOutput();
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            QVERIFY(line.startsWith("written "));
            reported << QString::fromLatin1(line.mid(8));
        }
    }
    child.kill();  // SIGKILL
    QVERIFY(child.waitForFinished());
    pending += child.readAllStandardOutput();
    for (const QByteArray& line : pending.split('\n'))
        if (line.startsWith("written ") && line.size() > 8)
            reported << QString::fromLatin1(line.mid(8));

    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
    QTemporaryDir office;
    const QString copy = office.filePath(QStringLiteral("copy.sqlite"));
    QVERIFY(QFile::copy(path, copy));
    {
        Journal look(copy, Journal::Access::Look);
        const QStringList inCopy = TagsOf(look.Entries());
        for (const QString& tag : reported)
            QVERIFY2(inCopy.contains(tag), qPrintable(tag + " is not in the copy"));
    }
    Journal again(path);
    QCOMPARE(again.Notice(), QString());
    const QList<Entry> entries = again.Entries();
    QVERIFY(entries.size() >= reported.size());
    QCOMPARE(TagsOf(entries).mid(0, reported.size()), reported);
    for (int i = 0; i < entries.size(); ++i)
        QCOMPARE(entries[i].seq, qint64(i + 1));
}

// The journal the previous version wrote (its entries still in the -wal) opens with every entry
// and state kept, numbered in order and checked, all in the one file from then on; its waiting
// entries are sent as before.
void TestJournalFile::firstFormKept()
{
    QTemporaryDir dir;
    Line line(dir.path());
    line.offline.reset();
    QFile::remove(line.journalPath());
    WriteFirstForm(line.journalPath(), 3, 2);
    QVERIFY(QFileInfo(line.journalPath() + QStringLiteral("-wal")).size() > 0);

    line.offline = std::make_shared<tagging::Offline>(line.journalPath());
    journal::Journal& j = line.offline->Journal();
    QCOMPARE(j.Notice(), QString());
    QVERIFY(!QFileInfo::exists(line.journalPath() + QStringLiteral("-wal")));
    QCOMPARE(Beside(dir.path(), QStringLiteral("tagstation-journal.sqlite")), QStringList());
    const QList<Entry> entries = j.Entries();
    QCOMPARE(TagsOf(entries), (QStringList{Tag(1), Tag(2), Tag(3), Tag(4), Tag(5)}));
    QCOMPARE(line.count(State::Waiting), 3);
    QCOMPARE(line.count(State::Sent), 2);
    for (int i = 0; i < entries.size(); ++i) {
        QCOMPARE(entries[i].seq, qint64(i + 1));
        QVERIFY(entries[i].intact);
    }
    QVERIFY(line.offline->IsOffline());
    // A new entry goes on from the last number, and the file checks whole when opened again.
    Entry e = PigEntry(6);
    j.Append(e);
    QCOMPARE(e.seq, qint64(6));
    line.offline = std::make_shared<tagging::Offline>(line.journalPath());
    QCOMPARE(line.offline->Journal().Notice(), QString());
    QCOMPARE(line.count(State::Waiting), 4);

    auto w = line.open();
    w->CatchUp();
    QCOMPARE(line.count(State::Waiting), 0);
    QCOMPARE(line.bindings().size(), 4);
}

void TestJournalFile::damagedAtStart_data()
{
    QTest::addColumn<QString>("damage");
    // The waiting entries the new journal takes over; -1: what a lost page leaves, -2: some,
    // not all (what a file cut short still holds).
    QTest::addColumn<int>("carried");
    QTest::newRow("truncated") << "truncate" << -2;
    QTest::newRow("a page overwritten") << "scramble" << -1;
    QTest::newRow("a tag's digit changed") << "digit" << 149;
    QTest::newRow("an entry edited by hand") << "edit" << 149;
    QTest::newRow("an entry deleted") << "delete" << 149;
    QTest::newRow("the last entries deleted") << "tail" << 150;
    QTest::newRow("not a database") << "garbage" << 0;
}

// A journal damaged while the station was stopped: at start it is kept aside byte for byte
// under a new name, a new journal starts with the waiting entries that still read whole, and
// the station is told, naming the kept file, that entries may be lost; the new journal then
// opens with nothing to say.
void TestJournalFile::damagedAtStart()
{
    QFETCH(QString, damage);
    QFETCH(int, carried);
    QTemporaryDir dir;
    const QString name = QStringLiteral("tagstation-journal.sqlite");
    const QString path = dir.filePath(name);
    {
        Journal j(path);
        for (int n = 1; n <= 200; ++n) {
            Entry e = PigEntry(n);
            j.Append(e);
            if (n > 150)
                QVERIFY(j.MarkSent(e.id, QStringLiteral("sent")));
        }
    }
    if (damage == u"edit" || damage == u"delete" || damage == u"tail") {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("by-hand"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        if (damage == u"edit")
            QVERIFY(q.exec(QStringLiteral("update journal set mt_no = 99 where seq = 120")));
        else if (damage == u"delete")
            QVERIFY(q.exec(QStringLiteral("delete from journal where seq = 120")));
        else
            QVERIFY(q.exec(QStringLiteral("delete from journal where seq >= 199")));
        q = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("by-hand"));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        if (damage == u"truncate") {
            bytes.truncate(bytes.size() * 6 / 10);
        } else if (damage == u"scramble") {
            for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 4096 && i < bytes.size(); ++i)
                bytes[i] = char((i * 131) & 0xff);
        } else if (damage == u"digit") {
            const qsizetype at = bytes.indexOf(Tag(120).toLatin1());
            QVERIFY(at > 0);
            bytes[at + 10] = bytes[at + 10] == '9' ? '8' : '9';
        } else {
            bytes.fill('#', 4096);
        }
        f.resize(0);
        f.seek(0);
        QVERIFY(f.write(bytes) == bytes.size());
    }
    const QByteArray damaged = Bytes(path);
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    Journal j(path);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));  // the new journal is kept as the old one was
    const QStringList aside = Beside(dir.path(), name);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(aside[0].startsWith(QStringLiteral("tagstation-journal.damaged-")), qPrintable(aside[0]));
    QCOMPARE(Bytes(dir.filePath(aside[0])), damaged);
    QVERIFY2(j.Notice().contains(dir.filePath(aside[0])), qPrintable(j.Notice()));
    QVERIFY2(j.Notice().contains(QStringLiteral("빠졌을 수 있습니다")), qPrintable(j.Notice()));
    const QList<Entry> entries = j.Entries();
    if (carried >= 0)
        QCOMPARE(entries.size(), carried);
    else if (carried == -1)
        QVERIFY2(entries.size() <= 150, qPrintable(QString::number(entries.size())));
    else
        QVERIFY2(entries.size() > 0 && entries.size() < 150, qPrintable(QString::number(entries.size())));
    QSet<QString> tags;
    for (int i = 0; i < entries.size(); ++i) {
        QCOMPARE(entries[i].state, State::Waiting);
        QCOMPARE(entries[i].seq, qint64(i + 1));
        // Only entries as they were written: the edited one is not among them.
        const int n = entries[i].carcassNo;
        QCOMPARE(entries[i].tagNo, Tag(n));
        QVERIFY(n >= 1 && n <= 150);
        tags.insert(entries[i].tagNo);
    }
    if (damage != u"truncate" && damage != u"scramble" && damage != u"garbage")
        QVERIFY(!tags.contains(Tag(120)) || damage == u"tail");
    Entry e = PigEntry(201);
    j.Append(e);
    Journal again(path);
    QCOMPARE(again.Notice(), QString());
    QCOMPARE(again.Count(State::Waiting), int(entries.size()) + 1);
    QCOMPARE(Beside(dir.path(), name).size(), 1);
}

void TestJournalFile::movedUnderTheStation_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("deleted") << false;
    QTest::newRow("replaced by another file") << true;
}

// The journal file deleted (or another put in its place) while the station runs: the next
// entry is noticed before it is written, and goes to a new file at the journal's name that
// holds all the old one held (every earlier entry with its state, and the tables of other parts)
// with its rights; another file found there is kept aside, untouched; the station is told.
void TestJournalFile::movedUnderTheStation()
{
    QFETCH(bool, replaced);
    QTemporaryDir dir;
    const QString name = QStringLiteral("tagstation-journal.sqlite");
    const QString path = dir.filePath(name);
    { Journal made(path); }
    // Kept from other users, and holding a table of another part of the station.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("besides"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("create table besides (text text)")));
        QVERIFY(q.exec(QStringLiteral("insert into besides values ('kept')")));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("besides"));
    Journal j(path);
    for (int n = 1; n <= 3; ++n) {
        Entry e = PigEntry(n);
        j.Append(e);
    }
    QVERIFY(j.MarkSent(1, QStringLiteral("sent")));
    QVERIFY(QFile::remove(path));
    const QByteArray other = "not the station's journal\n";
    if (replaced) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(other);
    }
    Entry e = PigEntry(4);
    j.Append(e);
    QVERIFY(!j.Notice().isEmpty());
    QVERIFY(j.Notice().contains(path));
    {
        Journal look(path, Journal::Access::Look);
        QCOMPARE(look.Problems(), QStringList());
        const QList<Entry> entries = look.Entries();
        QCOMPARE(TagsOf(entries), (QStringList{Tag(1), Tag(2), Tag(3), Tag(4)}));
        QCOMPARE(entries[0].state, State::Sent);
        QCOMPARE(entries[3].state, State::Waiting);
    }
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("besides"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("select text from besides")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("kept"));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("besides"));
    const QStringList aside = Beside(dir.path(), name);
    if (replaced) {
        QCOMPARE(aside.size(), 1);
        QCOMPARE(Bytes(dir.filePath(aside[0])), other);
        QVERIFY(j.Notice().contains(dir.filePath(aside[0])));
    } else {
        QCOMPARE(aside, QStringList());
    }
    // Marks go to the new file too, and it opens whole.
    QVERIFY(j.MarkSent(2, QStringLiteral("sent")));
    Journal again(path);
    QCOMPARE(again.Notice(), QString());
    QCOMPARE(again.Count(State::Waiting), 2);
    QCOMPARE(again.Count(State::Sent), 2);
}

void TestJournalFile::catchUpCannotMark_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("full disk") << "full";
    QTest::newRow("file that cannot be written") << "immutable";
    QTest::newRow("file that cannot be written, station started again") << "immutable-restart";
}

// The server takes the journal's entries but the journal cannot mark them sent (its disk is
// full; its file cannot be written): the station goes on, the entries stay waiting in the file
// and the line says the journal cannot be written. Once the file can be written again, the
// entries are found on the server and marked sent, each bound and audited once.
void TestJournalFile::catchUpCannotMark()
{
    QFETCH(QString, fault);
    SmallDisk disk("size=4m");
    QTemporaryDir plain;
    if (fault == u"full" && !disk.mounted)
        QSKIP("a full disk needs a tmpfs of the test's own: run as root to mount one");
    Line line(fault == u"full" ? disk.path() : plain.path());
    auto w = line.open();
    line.down = true;
    for (int n = 1; n <= 3; ++n) {
        w->P.tag = Tag(n);
        w->Register();
    }
    QCOMPARE(line.count(State::Waiting), 3);
    Unwritable lock;
    if (fault == u"full") {
        QVERIFY(disk.Fill());
    } else if (!lock.Set(line.journalDir, {line.journalPath()})) {
        QSKIP("no way to make the folder unwritable here");
    }
    if (fault == u"immutable-restart") {
        // The station starts again on the journal it cannot write: it opens, with its entries.
        w.reset();
        line.offline = std::make_shared<tagging::Offline>(line.journalPath());
        QCOMPARE(line.offline->Journal().Notice(), QString());
        QCOMPARE(line.count(State::Waiting), 3);
        QVERIFY(line.offline->IsOffline());
        w = line.open();
    }
    line.down = false;
    w->CatchUp();
    QCOMPARE(line.bindings().size(), 1);  // the first went through; its mark did not
    QVERIFY2(w->P.offline.contains(QStringLiteral("작업 기록 파일에 쓸 수 없습니다")), qPrintable(w->P.offline));
    w->CatchUp();  // the next tick: the same entry, found on the server, and its mark fails again
    QCOMPARE(line.bindings().size(), 1);
    QVERIFY(w->WorkingOffline());
    // An online registration meanwhile? The station is still working from its journal: the
    // next read is journaled, and that fails as a registration the operator sees.
    w->P.tag = Tag(4);
    w->Register();
    QCOMPARE(line.count(State::Waiting), 3);

    if (fault == u"full")
        disk.Free();
    else
        lock.Clear();
    {
        Journal look(line.journalPath(), Journal::Access::Look);
        QCOMPARE(look.Problems(), QStringList());
        QCOMPARE(look.Count(State::Waiting), 3);
    }
    w->CatchUp();
    QCOMPARE(line.count(State::Waiting), 0);
    QCOMPARE(line.count(State::Sent), 3);
    QCOMPARE(line.bindings(), line.audit());
    QCOMPARE(line.bindings().size(), 3);
    QVERIFY(!w->P.offline.contains(QStringLiteral("작업 기록 파일에 쓸 수 없습니다")));
}

// An entry the journal cannot write is no registration: Append throws, nothing is numbered,
// and the next entry written gets the next number.
void TestJournalFile::registrationNotWritten()
{
    SmallDisk disk("size=2m");
    if (!disk.mounted)
        QSKIP("a full disk needs a tmpfs of the test's own: run as root to mount one");
    const QString path = QDir(disk.path()).filePath(QStringLiteral("tagstation-journal.sqlite"));
    Journal j(path);
    Entry e1 = PigEntry(1);
    j.Append(e1);
    QVERIFY(disk.Fill());
    Entry e2 = PigEntry(2);
    QVERIFY_THROWS_EXCEPTION(DbError, j.Append(e2));
    QVERIFY(!j.WriteProblem().isEmpty());
    QVERIFY(!j.MarkSent(e1.id, QStringLiteral("sent")));
    disk.Free();
    Entry e3 = PigEntry(3);
    j.Append(e3);
    QCOMPARE(e3.seq, qint64(2));
    QCOMPARE(j.WriteProblem(), QString());
    Journal again(path);
    QCOMPARE(again.Notice(), QString());
    QCOMPARE(TagsOf(again.Entries()), (QStringList{Tag(1), Tag(3)}));
}

// Each entry keeps the station's time and the clock offset measured last; the binding sent
// later carries the time on the server's clock.
void TestJournalFile::clockOffsetKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagstation-journal.sqlite"));
    {
        Journal j(path);
        Entry e1 = PigEntry(1);
        j.Append(e1);
        j.SetClockOffset(-90000);
        Entry e2 = PigEntry(2);
        j.Append(e2);
    }
    Journal j(path);
    QCOMPARE(j.Notice(), QString());
    const QList<Entry> entries = j.Entries();
    QCOMPARE(entries[0].clockOffsetMs, std::nullopt);
    QCOMPARE(entries[0].ServerTime(), PigEntry(1).stationTime);
    QCOMPARE(entries[1].clockOffsetMs, std::optional<qint64>(-90000));
    QCOMPARE(entries[1].stationTime, PigEntry(2).stationTime);
    QCOMPARE(entries[1].ServerTime(), PigEntry(2).stationTime.addSecs(-90));
    QCOMPARE(*tagging::BindingOf(entries[1]).registeredAt, PigEntry(2).stationTime.addSecs(-90));
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--write") == 0) {
        QCoreApplication app(argc, argv);
        return WriteForever(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestJournalFile t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_journal_file.moc"
