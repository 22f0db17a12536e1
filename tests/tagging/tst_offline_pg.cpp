// Tagging on while the server is away, as a line really fails: a station process working on the
// test cluster through a relay that freezes (a pulled cable: nothing passes, nothing is reset),
// killed with SIGKILL and started again, and the server written meanwhile by another connection.
// PostgreSQL through QODBC (psqlODBC) and QPSQL.
//
// The station here is this same program started with --station: the tagging workflow without a
// window, its connection on a database thread (as the station has it), its journal in a folder
// of the test's, driven by one command a line on its standard input and answering each with one
// line ("ok at=RECEIVE/CARCASS waiting=N sent=N conflict=N offline=TEXT"); message boxes are
// printed as "message: TEXT" lines and questions answered no.
#include "config/Errors.h"
#include "db/DbThread.h"
#include "db/Journal.h"
#include "db/RunValues.h"
#include "tagging/Messages.h"
#include "tagging/Workflow.h"
#include "tests/common/TestOperator.h"
#include "tests/registry/RegDb.h"
#include "tools/relay/Relay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <iostream>
#include <string>

using registry::Species;

namespace {

constexpr int kTimeout = 2;  // seconds: the station's [database] timeout here
const QString kOffline = QStringLiteral("오프라인 — 서버 연결 대기 중");
const QString kOther = QStringLiteral("41000009999");  // another station's tag

QString TagNo(int n)
{
    return QStringLiteral("4100000%1").arg(n, 4, 10, QLatin1Char('0'));
}

// Registration i of a run that starts on carcass 1 of receive number 1: "receive/carcass:half".
// Pig: one carcass a registration; cattle: the left half, then the right.
QString Place(bool pig, int i)
{
    return QStringLiteral("1/%1:%2").arg(pig ? i : (i + 1) / 2).arg(pig || i % 2 ? 1 : 2);
}

// Where the screen is after registration i (the next untagged carcass).
QString After(bool pig, int i)
{
    return QStringLiteral("1/%1").arg(pig ? i + 1 : i / 2 + 1);
}

// --- The station process -------------------------------------------------------------------------

class PrintedMessages : public msg::MessageService {
public:
    void show(const QString& text, const QString&, msg::Icon) override { print("message", text); }
    bool ask(const QString& text, const QString&, msg::Icon, bool) override
    {
        print("question", text);
        return false;
    }
    static void print(const char* kind, const QString& text)
    {
        std::cout << kind << ": " << QString(text).replace(u'\n', u' ').toStdString() << std::endl;
    }
};

// A piece of database work on the database thread, waited for with the event loop running.
void onDatabaseThread(const std::function<void()>& job)
{
    std::exception_ptr error;
    bool finished = false;
    QEventLoop loop;
    DbThread::Current()->Post([&] {
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                finished = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    });
    if (!finished)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

int runStation(const QStringList& args)
{
    auto value = [&](const QString& key) {
        const qsizetype i = args.indexOf(key);
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
    };
    const bool pig = value(QStringLiteral("--species")) == u"pig";
    RegDb::JoinSchema(value(QStringLiteral("--schema")));
    InstallConfig c = RegDb::ServerConfigThroughPort(value(QStringLiteral("--port")).toInt());
    c.timeoutSeconds = kTimeout;
    c.offlineJournal = true;
    TDm_Grd dm(c, QStringLiteral("station"));
    dm.SetSessionSetup(RegDb::SessionSetup());
    Dm_Grd = &dm;
    DbThread thread;
    PrintedMessages messages;
    msg::setService(&messages);
    ResetRunValues();

    auto offline = std::make_shared<tagging::Offline>(value(QStringLiteral("--dir")) + "/tagstation-journal.sqlite");
    tagging::Env env;
    env.onlineCode = [] { return PigTestDay().onlineCode; };
    env.date = [] { return kPigTestDay; };
    env.paint = [] {};
    env.oper = TestOperator;
    env.database = onDatabaseThread;
    env.offline = offline;
    env.background = [](std::function<void()> work, std::function<void(std::exception_ptr)> done) {
        DbThread::Current()->Post([work, done] {
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            QMetaObject::invokeMethod(
                qApp, [done, error] { done(error); }, Qt::QueuedConnection);
        });
    };
    std::unique_ptr<tagging::Workflow> w;
    if (pig)
        w = std::make_unique<tagging::PigWorkflow>(env);
    else
        w = std::make_unique<tagging::CattleWorkflow>(env);

    auto answer = [&] {
        const journal::Journal& j = offline->Journal();
        std::cout << QStringLiteral("ok at=%1/%2 waiting=%3 sent=%4 conflict=%5 offline=%6")
                         .arg(w->P.receiveNo, w->P.carcassNo)
                         .arg(j.Count(journal::State::Waiting))
                         .arg(j.Count(journal::State::Sent))
                         .arg(j.Count(journal::State::Conflict))
                         .arg(w->P.offline)
                         .toStdString()
                  << std::endl;
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        const QStringList words = QString::fromStdString(line).split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        try {
            if (words[0] == u"open") {
                w->Reset(QDate::fromString(kPigTestDay, Qt::ISODate));
                w->OpenDay();
                w->CountRefresh();
            } else if (words[0] == u"tag" && words.size() == 2) {
                if (pig)
                    w->P.tag = words[1];
                else if (static_cast<tagging::CattleWorkflow&>(*w).Side == registry::Half::Left)
                    w->P.leftTag = words[1];
                else
                    w->P.rightTag = words[1];
                w->Register();
            } else if (words[0] == u"catchup") {
                // One catch-up as the screen's timer starts it, followed to its end. The screen's
                // timer goes on ticking until the server answers again (the database thread's
                // probe tells): the one catch-up here starts once it does.
                QElapsedTimer known;
                known.start();
                while (!dm.State().Answers() && known.elapsed() < 15000)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
                w->CatchUp();
                while (offline->Busy())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            } else {
                std::cout << "error: unknown command" << std::endl;
                continue;
            }
        } catch (const std::exception& e) {
            PrintedMessages::print("error", QString::fromUtf8(e.what()));
        }
        answer();
    }
    msg::setService(nullptr);
    return 0;
}

// --- The test's side -------------------------------------------------------------------------------

// The station process, spoken to a line at a time.
class Station {
public:
    Station(const QString& dir, int port, bool pig)
    {
        QStringList args{QStringLiteral("--station"),
                         QStringLiteral("--backend"),
                         CurrentPgRoad() == PgRoad::Qpsql ? QStringLiteral("postgres-qpsql")
                                                          : QStringLiteral("postgres"),
                         QStringLiteral("--schema"),
                         RegDb::Schema(),
                         QStringLiteral("--port"),
                         QString::number(port),
                         QStringLiteral("--dir"),
                         dir,
                         QStringLiteral("--species"),
                         pig ? QStringLiteral("pig") : QStringLiteral("cattle")};
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QCoreApplication::applicationFilePath(), args);
        started_ = process_.waitForStarted(10000);
    }
    ~Station()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel();
            if (!process_.waitForFinished(10000))
                kill();
        }
    }
    bool started() const { return started_; }

    // Sends a command without waiting for its answer.
    void send(const QString& command) { process_.write((command + "\n").toUtf8()); }
    // The lines up to the answer of the command sent last; the answer is last.
    QStringList answer(int waitMs = 30000)
    {
        QStringList lines;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < waitMs) {
            while (process_.canReadLine()) {
                lines << QString::fromUtf8(process_.readLine()).trimmed();
                if (lines.last().startsWith(u"ok "))
                    return lines;
            }
            if (process_.state() == QProcess::NotRunning)
                break;
            process_.waitForReadyRead(200);
        }
        lines << QStringLiteral("(no answer)");
        return lines;
    }
    QStringList command(const QString& c)
    {
        send(c);
        return answer();
    }
    // SIGKILL, as a power cut or a crash: nothing of the process's own runs.
    void kill()
    {
        process_.kill();
        process_.waitForFinished(10000);
    }

private:
    QProcess process_;
    bool started_ = false;
};

// One field of an answer line ("at", "waiting", "offline"...).
QString Field(const QStringList& lines, const QString& key)
{
    const QString last = lines.isEmpty() ? QString() : lines.last();
    if (key == u"offline") {
        const qsizetype i = last.indexOf(QStringLiteral(" offline="));
        return i < 0 ? QString() : last.mid(i + 9);
    }
    const QRegularExpression re(QStringLiteral("\\b%1=(\\S*)").arg(key));
    return re.match(last).captured(1);
}

// Lines other than the answer: messages, questions, errors.
QStringList Said(const QStringList& lines)
{
    return lines.mid(0, lines.size() - 1);
}

}  // namespace

class TestOfflinePg : public QObject {
    Q_OBJECT

    std::unique_ptr<RegDb> db;
    std::unique_ptr<DelayRelay> relay;
    std::unique_ptr<QTemporaryDir> dir;

    void carcasses(bool pig, int n)
    {
        db->addCommon(QStringLiteral("18"), QStringLiteral("11"), QStringLiteral("한우"));
        db->addCommon(QStringLiteral("12"), QStringLiteral("1"), QStringLiteral("암"));
        for (int mt = 1; mt <= n; ++mt) {
            Meat m;
            m.rv = 1;
            m.mt = mt;
            if (!pig) {
                m.kind = QStringLiteral("11");
                m.sex = QStringLiteral("1");
            }
            db->add(m, pig ? QStringLiteral("2") : QStringLiteral("1"), kPigTestDay);
        }
    }
    // "tag receive/carcass:half" of the server's live bindings and of its audit rows, by tag.
    QStringList bindings()
    {
        return db->rows(QStringLiteral("select tag_no, receive_no || '/' || mt_no || ':' || lr_gb from auctag "
                                       "where kill_ymd = '%1' order by tag_no")
                            .arg(kPigTestDay));
    }
    QStringList audit()
    {
        return db->rows(QStringLiteral("select tag_no, receive_no || '/' || mt_no || ':' || lr_gb from auclogtag "
                                       "order by tag_no"));
    }
    std::unique_ptr<Station> start(bool pig) { return std::make_unique<Station>(dir->path(), relay->port(), pig); }

private slots:
    void initTestCase()
    {
        if (ClusterMissing())
            QSKIP(NoClusterText);
        RegDb::InitProcess();
    }
    void cleanupTestCase() { RegDb::CleanupProcess(); }
    void init()
    {
        if (ClusterMissing())
            QSKIP(NoClusterText);
        db = std::make_unique<RegDb>();
        relay = std::make_unique<DelayRelay>(quint16(qEnvironmentVariableIntValue("TAGSTATION_TEST_PG_PORT")),
                                             std::chrono::microseconds(0));
        dir = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        relay.reset();
        db.reset();
        dir.reset();
    }

    void journalOutlivesTheStation_data();
    void journalOutlivesTheStation();
    void replayKilledAtTheCommit();
};

void TestOfflinePg::journalOutlivesTheStation_data()
{
    QTest::addColumn<bool>("pig");
    QTest::newRow("pig") << true;
    QTest::newRow("cattle") << false;
}

// Two registrations online; the line freezes: the third goes offline after one bounded wait and
// is journaled, the screen moving on, and so are the next three at once. The station is killed
// and started again with the line still frozen: it holds all four, opens on the carcass after
// them from its saved copy, and journals four more. Meanwhile another station binds one of the
// journaled halves on the server. The line comes back: every other entry is on the server once
// with its audit row; the one in conflict is kept and listed, and the other station's binding
// stays.
void TestOfflinePg::journalOutlivesTheStation()
{
    QFETCH(bool, pig);
    carcasses(pig, 14);
    auto station = start(pig);
    QVERIFY(station->started());
    QStringList a = station->command(QStringLiteral("open"));
    QCOMPARE(Field(a, QStringLiteral("at")), QStringLiteral("1/1"));
    for (int i = 1; i <= 2; ++i) {
        a = station->command(QStringLiteral("tag ") + TagNo(i));
        QCOMPARE(Said(a), QStringList());
        QCOMPARE(Field(a, QStringLiteral("at")), After(pig, i));
    }
    QCOMPARE(bindings().size(), 2);

    relay->freeze();
    QElapsedTimer t;
    t.start();
    a = station->command(QStringLiteral("tag ") + TagNo(3));
    const qint64 wentOffline = t.elapsed();
    QCOMPARE(Said(a), QStringList());
    QVERIFY2(wentOffline < (kTimeout + 3) * 1000, qPrintable(QString::number(wentOffline)));
    QVERIFY2(Field(a, QStringLiteral("offline")).startsWith(kOffline), qPrintable(a.last()));
    QCOMPARE(Field(a, QStringLiteral("at")), After(pig, 3));
    for (int i = 4; i <= 6; ++i) {
        a = station->command(QStringLiteral("tag ") + TagNo(i));
        QCOMPARE(Said(a), QStringList());
        QCOMPARE(Field(a, QStringLiteral("at")), After(pig, i));
    }
    QCOMPARE(Field(a, QStringLiteral("waiting")), QStringLiteral("4"));
    station->kill();

    station = start(pig);
    a = station->command(QStringLiteral("open"));
    QCOMPARE(Said(a), QStringList());
    QCOMPARE(Field(a, QStringLiteral("waiting")), QStringLiteral("4"));
    QCOMPARE(Field(a, QStringLiteral("at")), After(pig, 6));
    QVERIFY2(Field(a, QStringLiteral("offline")).startsWith(kOffline), qPrintable(a.last()));
    for (int i = 7; i <= 10; ++i) {
        a = station->command(QStringLiteral("tag ") + TagNo(i));
        QCOMPARE(Said(a), QStringList());
        QCOMPARE(Field(a, QStringLiteral("at")), After(pig, i));
    }
    QCOMPARE(Field(a, QStringLiteral("waiting")), QStringLiteral("8"));
    // Still nothing of these on the server.
    QCOMPARE(bindings().size(), 2);

    // Another station binds the half of registration 5 on the server.
    const QString held = Place(pig, 5);
    Tag other;
    other.tag = kOther;
    other.ymd = kPigTestDay;
    other.rv = 1;
    other.mt = held.section(u'/', 1).section(u':', 0, 0).toInt();
    other.lr = held.section(u':', 1);
    db->add(other, pig ? QStringLiteral("2") : QStringLiteral("1"));

    relay->resume();
    a = station->command(QStringLiteral("catchup"));
    QCOMPARE(Said(a), QStringList());
    QCOMPARE(Field(a, QStringLiteral("waiting")), QStringLiteral("0"));
    // Registrations 3 and 4 are sent; 5 is the conflict, and 6 to 10, made after it from the
    // same view of the day, are held with it for the operator.
    QCOMPARE(Field(a, QStringLiteral("sent")), QStringLiteral("2"));
    QCOMPARE(Field(a, QStringLiteral("conflict")), QStringLiteral("6"));
    QVERIFY2(Field(a, QStringLiteral("offline")).contains(QStringLiteral("충돌 6건")), qPrintable(a.last()));
    QVERIFY2(!Field(a, QStringLiteral("offline")).contains(kOffline), qPrintable(a.last()));

    QStringList want;
    QStringList wantAudit;
    for (int i = 1; i <= 4; ++i) {
        want << TagNo(i) + " " + Place(pig, i);
        wantAudit << TagNo(i) + " " + Place(pig, i);
    }
    want << kOther + " " + held;
    QCOMPARE(bindings(), want);
    QCOMPARE(audit(), wantAudit);

    // Listed for the office by the station's own command, in the station's folder.
    QProcess list;
    list.setWorkingDirectory(dir->path());
    list.start(QStringLiteral(TAGSTATION_EXE), {QStringLiteral("--journal"), QStringLiteral("--csv")});
    QVERIFY(list.waitForFinished(30000));
    QCOMPARE(list.exitCode(), 0);
    const QStringList rows = QString::fromUtf8(list.readAllStandardOutput()).split(u'\n');
    const QStringList conflicts = rows.filter(QStringLiteral(",conflict,"));
    QCOMPARE(conflicts.size(), 6);
    QVERIFY2(conflicts.first().contains(TagNo(5)) && conflicts.first().contains(kOther), qPrintable(conflicts.first()));
    QCOMPARE(conflicts.filter(QStringLiteral("보류")).size(), 5);
    QCOMPARE(rows.filter(QStringLiteral(",sent,")).size(), 2);
}

// The catch-up's first commit reaches the server and the line freezes as the server answers it;
// the station is killed while it waits for that answer. Started again with the line back, it
// finds that entry on the server, counts it as sent and sends the rest: nothing twice.
void TestOfflinePg::replayKilledAtTheCommit()
{
    const bool pig = true;
    carcasses(pig, 6);
    auto station = start(pig);
    QVERIFY(station->started());
    station->command(QStringLiteral("open"));
    relay->freeze();
    QStringList a;
    for (int i = 1; i <= 4; ++i)
        a = station->command(QStringLiteral("tag ") + TagNo(i));
    QCOMPARE(Field(a, QStringLiteral("waiting")), QStringLiteral("4"));
    QCOMPARE(bindings(), QStringList());

    relay->resume();
    relay->cutAtCommit(DelayRelay::CommitCut::FreezeAfterCommit);
    station->send(QStringLiteral("catchup"));
    QTRY_COMPARE_WITH_TIMEOUT(relay->commitsCut(), 1, 20000);
    station->kill();
    QCOMPARE(bindings(), QStringList{TagNo(1) + " " + Place(pig, 1)});

    relay->resume();
    station = start(pig);
    a = station->command(QStringLiteral("catchup"));
    QCOMPARE(Said(a), QStringList());
    QCOMPARE(Field(a, QStringLiteral("waiting")), QStringLiteral("0"));
    QCOMPARE(Field(a, QStringLiteral("sent")), QStringLiteral("4"));
    QStringList want;
    for (int i = 1; i <= 4; ++i)
        want << TagNo(i) + " " + Place(pig, i);
    QCOMPARE(bindings(), want);
    QCOMPARE(audit(), want);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList rest = TakeBackendArgs(argc, argv);
    if (rest.contains(QStringLiteral("--station")))
        return runStation(rest);
    TestOfflinePg t;
    return QTest::qExec(&t, rest);
}

#include "tst_offline_pg.moc"
