// `tagstation --journal [--csv]` as the office runs it: the station's own program, started with
// no display at all and the X11 window system asked for, so that any window it tried to open
// would end it. It prints every entry of the journal in the working folder (waiting, sent, a
// conflict, one dropped, one registered again and its new entry) and the counts, as a table
// whose columns line up with Korean text in them, or as CSV quoting what needs it; an empty
// journal and a missing one print the header and zero counts; a file that is not a journal is
// refused with status 1, untouched; a damaged one is listed as far as it reads, with status 3. The working folder is the installation file's.
#include "db/Journal.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using journal::Entry;

namespace {

const QString Header = QStringLiteral("no,state,station_time,office,date,species,receive,carcass,half,tag,operator,"
                                      "server_holds");
const QString Held = QStringLiteral("지육에 다른 태그 59000000009 이(가) 등록되어 있습니다");
// A note with what CSV has to quote: a comma, a quote, a line break.
const QString Odd = QStringLiteral("태그 \"59000000008\", 다른 단말\n두 번째 줄");

struct Run {
    int status = -1;
    QString out;
    QString err;
};

// The program in `folder`, with the installation file `ini`, and no display of any kind.
Run Station(const QString& folder, const QString& ini, const QStringList& args, const QStringList& before = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TAGSTATION_INI"), ini);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    if (before.isEmpty())
        p.start(QStringLiteral(TAGSTATION), args);
    else
        p.start(before.first(), before.mid(1) + QStringList{QStringLiteral(TAGSTATION)} + args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

Entry At(const QString& animal, int receiveNo, int carcassNo, const QString& lr, const QString& tag, int minute)
{
    Entry e;
    e.onlineCode = QStringLiteral("101");
    e.ymd = QStringLiteral("2026-03-02");
    e.animalCd = animal;
    e.receiveNo = receiveNo;
    e.carcassNo = carcassNo;
    e.lrGb = lr;
    e.tagNo = tag;
    e.operId = QStringLiteral("1001");
    e.operName = QStringLiteral("김작업");
    e.carcassText = QString::number(carcassNo);
    e.stationTime = QDateTime(QDate(2026, 3, 2), QTime(9, minute, 5));
    return e;
}

// One entry in each state, and the entry a retry makes: #1 waiting, #2 sent, #3 a conflict,
// #4 dropped, #5 registered again as #6.
void Fill(const QString& path)
{
    journal::Journal j(path);
    Entry e1 = At(QStringLiteral("2"), 1, 1, QStringLiteral("1"), QStringLiteral("41000000001"), 1);
    Entry e2 = At(QStringLiteral("2"), 1, 2, QStringLiteral("1"), QStringLiteral("41000000002"), 2);
    Entry e3 = At(QStringLiteral("1"), 1, 3, QStringLiteral("1"), QStringLiteral("52000000003"), 3);
    Entry e4 = At(QStringLiteral("1"), 1, 3, QStringLiteral("2"), QStringLiteral("52000000004"), 4);
    Entry e5 = At(QStringLiteral("2"), 2, 5, QStringLiteral("1"), QStringLiteral("41000000005"), 5);
    for (Entry* e : {&e1, &e2, &e3, &e4, &e5})
        j.Append(*e);
    j.MarkSent(e2.id, QStringLiteral("insert : 2"));
    j.MarkConflict(e3.id, QStringLiteral("59000000009"), QString(), Held);
    j.MarkConflict(e4.id, QString(), QStringLiteral("2026-03-02/1/1/7/2"), Odd);
    j.Discard(e4.id);
    j.MarkConflict(e5.id, QStringLiteral("41000000099"), QString(), QStringLiteral("지육에 다른 태그 41000000099"));
    j.Retry(e5.id);
}

// The rows of a filled journal, as the table and the CSV give them.
QList<QStringList> Rows()
{
    const QString op = QStringLiteral("1001 김작업");
    return {
        {"1", "waiting", "2026-03-02 09:01:05", "101", "2026-03-02", "pig", "1", "1", "-", "41000000001", op, ""},
        {"2", "sent", "2026-03-02 09:02:05", "101", "2026-03-02", "pig", "1", "2", "-", "41000000002", op, ""},
        {"3", "conflict", "2026-03-02 09:03:05", "101", "2026-03-02", "cattle", "1", "3", "좌", "52000000003", op,
         Held},
        {"4", "discarded", "2026-03-02 09:04:05", "101", "2026-03-02", "cattle", "1", "3", "우", "52000000004", op,
         Odd},
        {"5", "retried", "2026-03-02 09:05:05", "101", "2026-03-02", "pig", "2", "5", "-", "41000000005", op,
         "지육에 다른 태그 41000000099"},
        {"6", "waiting", "2026-03-02 09:05:05", "101", "2026-03-02", "pig", "2", "5", "-", "41000000005", op, ""},
    };
}

const QString FilledCounts = QStringLiteral("전송대기 2, 전송완료 1, 충돌 1, 버림 1, 다시 등록 1");
const QString NoCounts = QStringLiteral("전송대기 0, 전송완료 0, 충돌 0, 버림 0, 다시 등록 0");

// The columns a terminal gives a text: Hangul takes two.
int Columns(const QString& s)
{
    int w = 0;
    for (const QChar c : s)
        w += c.unicode() >= 0x1100 ? 2 : 1;
    return w;
}

}  // namespace

class TestJournalPrint : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString station;  // the working folder
    QString ini;

private slots:
    void init();
    void table();
    void csv();
    void emptyOrMissing_data();
    void emptyOrMissing();
    void notAJournal_data();
    void notAJournal();
    void damaged_data();
    void damaged();
    void workingFolder_data();
    void workingFolder();
    void unreadable_data();
    void unreadable();
};

void TestJournalPrint::init()
{
    station = dir.filePath(QStringLiteral("station-%1").arg(QTest::currentTestFunction()));
    QDir(station).removeRecursively();
    QVERIFY(QDir().mkpath(station));
    ini = dir.filePath(QStringLiteral("tagstation.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[database]\ndriver=sqlite\ndatabase=auction.db\n");
}

// The table: the path, the header, a line per entry in the order made, the counts; every
// column starts at the same place on every line, Korean text included.
void TestJournalPrint::table()
{
    const QString path = QDir(station).filePath(QStringLiteral("tagstation-journal.sqlite"));
    Fill(path);
    const Run r = Station(station, ini, {QStringLiteral("--journal")});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);
    QStringList lines = r.out.split(u'\n');
    QCOMPARE(lines.takeLast(), QString());  // the output ends with a line break
    // The dropped entry's note has a line break of its own: the table shows it as it is.
    QCOMPARE(lines.size(), 1 + 1 + 6 + 1 + 1);
    QCOMPARE(lines.first(), QStringLiteral("작업 기록: ") + path);
    QCOMPARE(lines.last(), FilledCounts);
    const QStringList header = Header.split(u',');
    QCOMPARE(lines[1].split(QRegularExpression(QStringLiteral(" {2,}"))), header);
    QStringList rows = lines.mid(2, 7);
    rows[3] += u'\n' + rows.takeAt(4);  // entry #4 with its note's second line
    const QList<QStringList> expected = Rows();
    QCOMPARE(rows.size(), expected.size());
    for (int i = 0; i < rows.size(); ++i) {
        QStringList want = expected[i];
        if (want.last().isEmpty())
            want.removeLast();  // an empty last column leaves no trailing blanks
        QCOMPARE(rows[i].split(QRegularExpression(QStringLiteral(" {2,}"))), want);
        // The tag column starts where the header's "tag" does.
        const int tagAt = Columns(lines[1].left(lines[1].indexOf(QStringLiteral("tag "))));
        QCOMPARE(Columns(rows[i].left(rows[i].indexOf(want[9]))), tagAt);
    }
}

// CSV: the header, a line per entry, fields with a comma, a quote or a line break quoted with
// their quotes doubled; no counts, no path.
void TestJournalPrint::csv()
{
    Fill(QDir(station).filePath(QStringLiteral("tagstation-journal.sqlite")));
    const Run r = Station(station, ini, {QStringLiteral("--journal"), QStringLiteral("--csv")});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);
    QString want = Header + u'\n';
    for (const QStringList& row : Rows())
        want += row.join(u',') + u'\n';
    want.replace(Odd, QStringLiteral("\"태그 \"\"59000000008\"\", 다른 단말\n두 번째 줄\""));
    QCOMPARE(r.out, want);
    // The options in either order.
    QCOMPARE(Station(station, ini, {QStringLiteral("--csv"), QStringLiteral("--journal")}).out, want);
}

void TestJournalPrint::emptyOrMissing_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("csv");
    QTest::newRow("empty journal, table") << true << false;
    QTest::newRow("empty journal, csv") << true << true;
    QTest::newRow("no journal file, table") << false << false;
    QTest::newRow("no journal file, csv") << false << true;
}

// A journal with no entry and a folder with no journal print the same: the header and zero
// counts. Looking makes no file.
void TestJournalPrint::emptyOrMissing()
{
    QFETCH(bool, exists);
    QFETCH(bool, csv);
    const QString path = QDir(station).filePath(QStringLiteral("tagstation-journal.sqlite"));
    if (exists)
        journal::Journal j(path);
    QStringList args{QStringLiteral("--journal")};
    if (csv)
        args << QStringLiteral("--csv");
    const Run r = Station(station, ini, args);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);
    QString want = Header + u'\n';
    if (!csv) {
        want = QStringLiteral("작업 기록: %1\n%2\n%3\n")
                   .arg(path, Header.split(u',').join(QStringLiteral("  ")), NoCounts);
    }
    QCOMPARE(r.out, want);
    QCOMPARE(QFile::exists(path), exists);
}

void TestJournalPrint::notAJournal_data()
{
    QTest::addColumn<bool>("sqlite");
    QTest::newRow("garbage bytes") << false;
    QTest::newRow("another program's database") << true;
}

// Garbage, or another program's database, where the journal should be: one line naming the
// file, status 1, nothing on the output, and the file as it was (looking writes nothing).
void TestJournalPrint::notAJournal()
{
    QFETCH(bool, sqlite);
    const QString path = QDir(station).filePath(QStringLiteral("tagstation-journal.sqlite"));
    if (sqlite) {
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery q(other);
            QVERIFY(q.exec(QStringLiteral("create table notes (id integer primary key, text text)")));
            QVERIFY(q.exec(QStringLiteral("insert into notes (text) values ('kept')")));
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    } else {
        QByteArray garbage;
        for (int i = 0; i < 4096; ++i)
            garbage += char((i * 131 + 7) % 251);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    QByteArray before;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        before = f.readAll();
    }
    for (const QStringList& args : {QStringList{QStringLiteral("--journal")},
                                    QStringList{QStringLiteral("--journal"), QStringLiteral("--csv")}}) {
        const Run r = Station(station, ini, args);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith(QStringLiteral("tagstation: 작업 기록을 읽을 수 없습니다: ")), qPrintable(r.err));
        QVERIFY2(r.err.contains(path), qPrintable(r.err));
        QCOMPARE(r.err.count(u'\n'), 1);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QVERIFY(!QFile::exists(path + "-wal"));
    }
}

void TestJournalPrint::damaged_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("an entry edited") << "edit";
    QTest::newRow("cut short") << "truncate";
}

// A damaged journal: what can be read of it is listed (an entry whose check fails marked),
// what is wrong said on one line naming the file, status 3, and the file as it was.
void TestJournalPrint::damaged()
{
    QFETCH(QString, damage);
    const QString path = QDir(station).filePath(QStringLiteral("tagstation-journal.sqlite"));
    int total = 6;
    Fill(path);
    if (damage == u"truncate") {
        journal::Journal j(path);
        for (int n = 7; n <= 300; ++n) {
            Entry e = At(QStringLiteral("2"), 3, n, QStringLiteral("1"), QStringLiteral("4100000%1").arg(n, 4, 10, QLatin1Char('0')), 10);
            j.Append(e);
        }
        total = 300;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("by-hand"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        if (damage == u"edit") {
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("update journal set tag_no = '41000000077' where id = 2")));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("by-hand"));
    if (damage == u"truncate") {
        QFile f(path);
        QVERIFY(f.resize(f.size() / 2));
    }
    QByteArray before;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        before = f.readAll();
    }
    for (bool csv : {false, true}) {
        QStringList args{QStringLiteral("--journal")};
        if (csv)
            args << QStringLiteral("--csv");
        const Run r = Station(station, ini, args);
        QCOMPARE(r.status, 3);
        QVERIFY2(r.err.contains(path) && r.err.contains(QStringLiteral("손상")), qPrintable(r.err));
        QCOMPARE(r.err.count(u'\n'), 1);
        QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        if (csv) {
            QCOMPARE(lines.takeFirst(), Header);
        } else {
            lines.removeFirst();  // the file
            lines.removeFirst();  // the header
            lines.removeLast();   // the counts
        }
        if (damage == u"edit") {
            QCOMPARE(lines.size(), total + 1);  // one note has a line break in it
            const QStringList fields = csv ? lines[1].split(u',') : lines[1].simplified().split(u' ');
            QCOMPARE(fields.mid(0, 2), (QStringList{QStringLiteral("2"), QStringLiteral("sent(손상)")}));
            QVERIFY(lines[1].contains(QStringLiteral("41000000077")));
            QVERIFY(!lines[0].contains(QStringLiteral("손상")));
        } else {
            QVERIFY2(lines.size() > 6 && lines.size() < total, qPrintable(QString::number(lines.size())));
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }
}

void TestJournalPrint::workingFolder_data()
{
    QTest::addColumn<QString>("ini");     // what the installation file holds beyond [database]
    QTest::addColumn<bool>("iniExists");  // TAGSTATION_INI names a file that is there
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");  // what stderr says
    QTest::newRow("[station] workdir: the journal there") << "[station]\nworkdir=%1\n" << true << 0 << "";
    QTest::newRow("installation file refused: said, not passed over") << "[station]\nworkdir=%1\n[log]\ndays=0\n"
                                                                      << true << 4 << "days";
    QTest::newRow("TAGSTATION_INI names no file") << "" << false << 4 << "설치 파일이 없습니다";
}

// The journal is read in the installation file's workdir, wherever the program is started; an
// installation file that is named but missing or refused ends it with the installation status
// and its reason, rather than printing the (empty) journal of the folder it was started in.
void TestJournalPrint::workingFolder()
{
    QFETCH(QString, ini);
    QFETCH(bool, iniExists);
    QFETCH(int, status);
    QFETCH(QString, err);
    const QString elsewhere = dir.filePath(QStringLiteral("workdir"));
    QVERIFY(QDir().mkpath(elsewhere));
    const QString path = QDir(elsewhere).filePath(QStringLiteral("tagstation-journal.sqlite"));
    QFile::remove(path);
    Fill(path);
    QString iniPath = this->ini;
    if (iniExists) {
        QFile f(iniPath);
        QVERIFY(f.open(QIODevice::Append));
        f.write(ini.arg(elsewhere).toUtf8());
    } else {
        iniPath = dir.filePath(QStringLiteral("missing.ini"));
    }
    const Run r = Station(station, iniPath, {QStringLiteral("--journal")});
    QCOMPARE(r.status, status);
    if (status == 0) {
        QCOMPARE(r.err, QString());
        QVERIFY2(r.out.startsWith(QStringLiteral("작업 기록: ") + path + u'\n'), qPrintable(r.out));
        QVERIFY2(r.out.endsWith(FilledCounts + u'\n'), qPrintable(r.out));
    } else {
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith(QStringLiteral("tagstation: ")) && r.err.contains(err), qPrintable(r.err));
    }
}

void TestJournalPrint::unreadable_data()
{
    QTest::addColumn<QString>("what");  // "gone", "folder", "file"
    QTest::addColumn<QString>("err");   // FOLDER and FILE stand for the two paths
    QTest::newRow("working folder missing") << "gone"
                                            << "작업 폴더가 없습니다: FOLDER\n";
    QTest::newRow("working folder closed to the user") << "folder"
                                                       << "작업 폴더를 읽을 권한이 없습니다: FOLDER (";
    QTest::newRow("journal file closed to the user") << "file"
                                                     << "작업 기록 파일을 읽을 권한이 없습니다: FILE (";
}

// A journal the print cannot read is never an empty one: unsent registrations may be in it.
// The print names what it could not read and ends with 1.
void TestJournalPrint::unreadable()
{
    QFETCH(QString, what);
    QFETCH(QString, err);
#ifndef Q_OS_UNIX
    QSKIP("permissions of POSIX");
#else
    const QString work = dir.filePath(QStringLiteral("closed-") + what);
    QDir(work).removeRecursively();
    QVERIFY(QDir().mkpath(work));
    const QString path = QDir(work).filePath(QStringLiteral("tagstation-journal.sqlite"));
    Fill(path);
    QStringList before;
    if (what == u"gone") {
        QVERIFY(QDir(work).removeRecursively());
    } else {
        // Root reads whatever the mode says: the print runs without that power then.
        if (::geteuid() == 0) {
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty())
                QSKIP("root reads any file; setpriv (util-linux) is needed to run the print without that");
            before = QStringList{setpriv, QStringLiteral("--bounding-set=-dac_override,-dac_read_search")};
        }
        QVERIFY(QFile::setPermissions(what == u"file" ? path : work, QFileDevice::Permissions()));
    }
    QFile f(ini);
    QVERIFY(f.open(QIODevice::Append));
    f.write(QStringLiteral("[station]\nworkdir=%1\n").arg(work).toUtf8());
    f.close();
    const Run r = Station(station, ini, {QStringLiteral("--journal")}, before);
    QFile::setPermissions(work, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out, QString());
    const QString want = QStringLiteral("tagstation: 작업 기록을 읽을 수 없습니다: ")
                         + QString(err).replace(QStringLiteral("FOLDER"), work).replace(QStringLiteral("FILE"), path);
    QVERIFY2(r.err.startsWith(want), qPrintable(r.err));
#endif
}

QTEST_GUILESS_MAIN(TestJournalPrint)
#include "tst_journal_print.moc"
