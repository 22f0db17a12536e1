// A silent network drop between the station and its database, as a pulled cable: a relay
// between them stops passing anything on, resets nothing, and holds what either side sends.
// Every wait of the station ends within the installation file's timeout plus 2 s, says
// "데이터베이스가 응답하지 않습니다 (N초)" first and is a DbFault::NoAnswer; once the line is back
// the next registration is written, once, and nothing of the failed attempt is. On PostgreSQL by
// each road of the drivers that wait on the network: QODBC with psqlODBC, and QPSQL. On the
// embedded database the same bound holds for a file that another program keeps locked.
// One failure costs one wait: while the server is known not to answer, the station's statements
// fail at once, and the database thread's probe brings the server state back by itself.
#include "config/Errors.h"
#include "db/DbThread.h"
#include "db/ServerState.h"
#include "db/Sql.h"
#include "db/TchLib.h"
#include "db/WaitBound.h"
#include "registry/Registry.h"
#include "tests/registry/RegDb.h"
#include "tools/relay/Relay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>
#include <thread>

#ifdef Q_OS_LINUX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using registry::Species;
using Outcome = registry::RegisterResult::Outcome;

Q_DECLARE_METATYPE(DbFault)
Q_DECLARE_METATYPE(DelayRelay::CommitCut)

namespace {

constexpr int kTimeout = 2;  // seconds: the installation file's [database] timeout in these tests
const QString kDay = kPigTestDay;
const QString kHolder = QStringLiteral("netdrop_holder");

registry::Day pigDay()
{
    return PigTestDay();
}

const char* faultName(DbFault f)
{
    switch (f) {
    case DbFault::Statement:
        return "Statement";
    case DbFault::ConnectionLost:
        return "ConnectionLost";
    case DbFault::NoAnswer:
        return "NoAnswer";
    case DbFault::ReadOnly:
        return "ReadOnly";
    }
    return "?";
}

// A piece of work on the database thread, waited for with this thread's event loop running (the
// server state's signals arrive meanwhile); how long it took.
qint64 onDatabaseThread(const std::function<void()>& job)
{
    QElapsedTimer timer;
    timer.start();
    bool finished = false;
    QEventLoop loop;
    DbThread::Current()->Post([&] {
        job();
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
    return timer.elapsed();
}

}  // namespace

class TestNetDrop : public QObject {
    Q_OBJECT

    std::unique_ptr<RegDb> db;
    std::unique_ptr<DelayRelay> relay;  // PostgreSQL: the line between the station and the server

    // The station's installation values: the test's database, through the relay, timeout 2 s.
    InstallConfig stationConfig() const
    {
        InstallConfig c = db->Config();
        c.timeoutSeconds = kTimeout;
        if (CurrentBackend() == Backend::Postgres) {
            if (c.driver == u"odbc")
                c.dsn.replace(QRegularExpression(QStringLiteral("Port=\\d+"),
                                                 QRegularExpression::CaseInsensitiveOption),
                              QStringLiteral("Port=%1").arg(relay->port()));
            else
                c.port = relay->port();
        }
        return c;
    }

    // The line goes quiet. PostgreSQL: the relay freezes. SQLite: another program takes the
    // file's write lock, and with `evenReading` holds it so that reading waits too.
    void drop(bool evenReading)
    {
        if (relay) {
            relay->freeze();
            return;
        }
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kHolder);
        holder.setDatabaseName(db->Config().database);
        QVERIFY(holder.open());
        QSqlQuery q(holder);
        if (evenReading)
            QVERIFY(q.exec(QStringLiteral("pragma locking_mode = exclusive")));
        QVERIFY2(q.exec(evenReading ? QStringLiteral("begin exclusive") : QStringLiteral("begin immediate")),
                 qPrintable(q.lastError().text()));
        QVERIFY(q.exec(QStringLiteral("insert into auccommon (main_cd, sub_cd, desc1) values ('99', '99', 'held')")));
    }

    void restore()
    {
        if (relay) {
            relay->resume();
            return;
        }
        if (QSqlDatabase::contains(kHolder)) {
            {
                QSqlDatabase holder = QSqlDatabase::database(kHolder, false);
                if (holder.isOpen()) {
                    QSqlQuery(holder).exec(QStringLiteral("rollback"));
                    holder.close();
                }
            }
            QSqlDatabase::removeDatabase(kHolder);
        }
    }

private slots:
    void initTestCase()
    {
        if (CurrentBackend() == Backend::Postgres
            && (PgConnectionString().isEmpty() || qEnvironmentVariableIntValue("TAGSTATION_TEST_PG_PORT") <= 0))
            QSKIP("no PostgreSQL test cluster: TAGSTATION_TEST_PG_CONN and _PORT are not set "
                  "(start one with: eval \"$(bash scripts/pg-cluster.sh start)\")");
        RegDb::InitProcess();
    }

    void cleanupTestCase() { RegDb::CleanupProcess(); }

    void init()
    {
        db = std::make_unique<RegDb>();
        for (int mt : {11, 12, 13}) {
            Meat m;
            m.rv = 3;
            m.mt = mt;
            m.donpi = QStringLiteral("1");
            db->add(m, QStringLiteral("2"), kDay);
        }
        if (CurrentBackend() == Backend::Postgres)
            relay = std::make_unique<DelayRelay>(quint16(qEnvironmentVariableIntValue("TAGSTATION_TEST_PG_PORT")),
                                                 std::chrono::microseconds(0));
    }

    void cleanup()
    {
        restore();
        Dm_Grd = db ? &db->dm() : nullptr;
        relay.reset();
        db.reset();
    }

    // The bound ends a wait from outside the waiting code: a thread blocked on a socket that
    // nothing answers (in poll(), recv() or select()) returns once the limit has passed, its
    // socket shut down, and is told that its time ran out.
    void boundEndsABlockedWait_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("poll") << "poll";
        QTest::newRow("recv") << "recv";
        QTest::newRow("select") << "select";
    }
    void boundEndsABlockedWait()
    {
        if (CurrentBackend() != Backend::Sqlite)
            QSKIP("the same on every road: run once, with the embedded database");
#ifndef Q_OS_LINUX
        QSKIP("the waiting sockets are found through /proc (Linux)");
#else
        QFETCH(QString, how);
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // Should the bound fail, the other end gives up after 6 s, so the test ends (and fails).
        std::atomic<bool> ended{false};
        std::thread rescue([&] {
            for (int i = 0; i < 60 && !ended; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!ended)
                ::shutdown(pair[1], SHUT_RDWR);
        });
        QElapsedTimer timer;
        timer.start();
        WaitBound bound(std::chrono::milliseconds(300));
        char c = 0;
        ssize_t n = -1;
        if (how == u"poll") {
            pollfd p{pair[0], POLLIN, 0};
            ::poll(&p, 1, 20000);
            n = ::recv(pair[0], &c, 1, MSG_DONTWAIT);
        } else if (how == u"recv") {
            n = ::recv(pair[0], &c, 1, 0);
        } else {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(pair[0], &readable);
            timeval limit{20, 0};
            ::select(pair[0] + 1, &readable, nullptr, nullptr, &limit);
            n = ::recv(pair[0], &c, 1, MSG_DONTWAIT);
        }
        const bool expired = bound.finish();
        const qint64 ms = timer.elapsed();
        ended = true;
        rescue.join();
        ::close(pair[0]);
        ::close(pair[1]);
        QVERIFY(expired);
        QCOMPARE(n, ssize_t(0));  // shut down: the end of the data
        QVERIFY2(ms >= 250 && ms < 5000, qPrintable(QStringLiteral("%1 ms").arg(ms)));
#endif
    }

    // A call that returns in time is told so, and its socket is left as it was.
    void boundLeavesATimelyCall()
    {
        if (CurrentBackend() != Backend::Sqlite)
            QSKIP("the same on every road: run once, with the embedded database");
#ifdef Q_OS_LINUX
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        char c = 0;
        {
            WaitBound bound(std::chrono::milliseconds(200));
            QCOMPARE(::send(pair[1], "a", 1, 0), ssize_t(1));
            QCOMPARE(::recv(pair[0], &c, 1, 0), ssize_t(1));
            QVERIFY(!bound.finish());
        }
        QThread::msleep(400);  // past the limit: nothing happens to a call that has returned
        QCOMPARE(::send(pair[1], "b", 1, 0), ssize_t(1));
        QCOMPARE(::recv(pair[0], &c, 1, 0), ssize_t(1));
        QCOMPARE(c, 'b');
        ::close(pair[0]);
        ::close(pair[1]);
#endif
    }

    // What the drivers and servers say when nothing answered in time, and what they say
    // otherwise; the kind of failure the connection makes of each, and whether it is then
    // reopened by the next statement.
    void failureKinds_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("databaseText");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("noAnswer");
        QTest::addColumn<DbFault>("fault");
        QTest::addColumn<bool>("broken");
        const int stmt = QSqlError::StatementError;
        const int conn = QSqlError::ConnectionError;
        QTest::newRow("libpq connect_timeout")
            << "postgres"
            << "connection to server at \"127.0.0.1\", port 5432 failed: timeout expired" << conn << true
            << DbFault::NoAnswer << true;
        QTest::newRow("FreeTDS query timeout")
            << "odbc"
            << "[FreeTDS][SQL Server]Timeout expired" << stmt << true << DbFault::NoAnswer << true;
        QTest::newRow("ODBC login timeout")
            << "odbc"
            << "[unixODBC][FreeTDS][SQL Server]Login timeout expired" << conn << true << DbFault::NoAnswer << true;
        QTest::newRow("server statement_timeout")
            << "postgres"
            << "ERROR:  canceling statement due to statement timeout" << stmt << true << DbFault::NoAnswer << true;
        QTest::newRow("SQLite file locked") << "sqlite"
                                            << "database is locked" << stmt << true << DbFault::NoAnswer << false;
        QTest::newRow("server closed the connection")
            << "postgres"
            << "server closed the connection unexpectedly" << stmt << false << DbFault::ConnectionLost << true;
        QTest::newRow("connection refused")
            << "odbc"
            << "connection to server at \"127.0.0.1\", port 5432 failed: Connection refused" << conn << false
            << DbFault::ConnectionLost << true;
        QTest::newRow("duplicate key") << "postgres"
                                       << "duplicate key value violates unique constraint \"auctag_live\"" << stmt
                                       << false << DbFault::Statement << false;
        QTest::newRow("a time column, not a timeout")
            << "postgres"
            << "column \"timeout_expired_at\" does not exist" << stmt << false << DbFault::Statement << false;
    }
    void failureKinds()
    {
        if (CurrentBackend() != Backend::Sqlite)
            QSKIP("the same on every road: run once, with the embedded database");
        QFETCH(QString, driver);
        QFETCH(QString, databaseText);
        QFETCH(int, type);
        QFETCH(bool, noAnswer);
        QFETCH(DbFault, fault);
        QFETCH(bool, broken);
        const QSqlError e(QStringLiteral("driver"), databaseText, QSqlError::ErrorType(type));
        QCOMPARE(IsNoAnswer(e), noAnswer);
        InstallConfig c;
        c.driver = driver;
        c.timeoutSeconds = 7;
        TDm_Grd dm(c, QStringLiteral("netdrop_kinds"));
        const DbError error = dm.Failure(e, false);
        QVERIFY2(error.fault() == fault, faultName(error.fault()));
        QCOMPARE(dm.IsBroken(), broken);
        if (noAnswer)
            QCOMPARE(error.text(), QStringLiteral("데이터베이스가 응답하지 않습니다 (7초): ") + databaseText);
        else
            QCOMPARE(error.text(), databaseText);
    }

    // A call whose own error says nothing of time, but whose wait was ended from outside, is
    // a call that got no answer.
    void expiredCallIsNoAnswer()
    {
        if (CurrentBackend() != Backend::Sqlite)
            QSKIP("the same on every road: run once, with the embedded database");
        InstallConfig c;
        c.driver = QStringLiteral("odbc");
        c.timeoutSeconds = 3;
        TDm_Grd dm(c, QStringLiteral("netdrop_expired"));
        const DbError e = dm.Failure(QSqlError(QStringLiteral("driver"),
                                               QStringLiteral("Could not send Query(connection dead)"),
                                               QSqlError::StatementError),
                                     true);
        QVERIFY2(e.fault() == DbFault::NoAnswer, faultName(e.fault()));
        QCOMPARE(e.text(),
                 QStringLiteral("데이터베이스가 응답하지 않습니다 (3초): Could not send Query(connection dead)"));
        QVERIFY(dm.IsBroken());
    }

    // After which failures the server is known not to answer, so that the next statement fails
    // at once with the same error instead of opening the connection and waiting again: a call
    // without an answer on a network connection, or one that lost its connection after waiting
    // for it. A connection lost at once is opened again by the next statement (here a server
    // that refuses it: a new error); a locked embedded file and a refused statement leave
    // everything as it was. An answer the server state hears (the database thread's probe)
    // ends it.
    void knownNotAnswering_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("databaseText");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<int>("waitedMs");
        QTest::addColumn<bool>("known");
        QTest::addColumn<DbFault>("fault");
        QTest::newRow("PostgreSQL, no answer in time")
            << "postgres" << "server closed the connection unexpectedly" << true << 3000 << true << DbFault::NoAnswer;
        QTest::newRow("ODBC, the driver's timeout")
            << "odbc" << "[FreeTDS][SQL Server]Timeout expired" << false << 3000 << true << DbFault::NoAnswer;
        QTest::newRow("lost after a wait") << "postgres" << "could not receive data from server: Connection timed out"
                                           << false << 3000 << true << DbFault::ConnectionLost;
        QTest::newRow("lost at once") << "postgres" << "server closed the connection unexpectedly" << false << 5
                                      << false << DbFault::ConnectionLost;
        QTest::newRow("embedded file locked")
            << "sqlite" << "database is locked" << false << 3000 << false << DbFault::NoAnswer;
        QTest::newRow("refused statement") << "postgres" << "duplicate key value violates unique constraint"
                                           << false << 5 << false << DbFault::Statement;
    }
    void knownNotAnswering()
    {
        if (CurrentBackend() != Backend::Sqlite)
            QSKIP("the same on every road: run once, with the embedded database");
        QFETCH(QString, driver);
        QFETCH(QString, databaseText);
        QFETCH(bool, expired);
        QFETCH(int, waitedMs);
        QFETCH(bool, known);
        QFETCH(DbFault, fault);
        InstallConfig c;
        c.driver = driver;
        c.timeoutSeconds = 3;
        c.host = QStringLiteral("127.0.0.1");
        c.port = 9;  // nothing listens: an opening is refused at once
        c.database = QStringLiteral("auction");
        TDm_Grd dm(c, QStringLiteral("netdrop_known"));
        const DbError failure = dm.Failure(
            QSqlError(QStringLiteral("driver"), databaseText, QSqlError::StatementError), expired,
            std::chrono::milliseconds(waitedMs));
        QVERIFY2(failure.fault() == fault, faultName(failure.fault()));
        QCOMPARE(dm.KnownNotAnswering(), known);
        if (driver != u"postgres")
            return;
        QString next;
        DbFault nextFault = DbFault::Statement;
        try {
            dm.Database();
        } catch (const DbError& e) {
            next = e.text();
            nextFault = e.fault();
        }
        if (known) {
            QCOMPARE(next, failure.text());
            QVERIFY2(nextFault == failure.fault(), faultName(nextFault));
            // The probe's answer, heard by the server state, lets the next statement try.
            dm.State().NoteAnswer(true);
            QVERIFY(!dm.KnownNotAnswering());
        } else if (fault == DbFault::ConnectionLost) {
            QVERIFY2(next.contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(next));
        }
    }

    // What the drivers are given reaches the connection: the server ends a statement after the
    // timeout, and the socket carries TCP keepalive (idle for the timeout, then a probe a second,
    // three of them) and tcp_user_timeout, which end a connection whose peer's network stack has
    // gone silent.
    void driverOptionsReachTheConnection()
    {
        if (CurrentBackend() != Backend::Postgres)
            QSKIP("network drivers only (PostgreSQL runs)");
        std::unique_ptr<TDm_Grd> station = db->Unopened(stationConfig(), QStringLiteral("netdrop_station"));
        SqlQuery show(*station, QStringLiteral("select current_setting('statement_timeout')"));
        show.exec();
        QVERIFY(show.next());
        QCOMPARE(show.value(0).toString(), QStringLiteral("%1s").arg(kTimeout));
#ifdef Q_OS_LINUX
        // The station's socket is the one whose peer is the relay's listening port.
        int found = 0;
        for (const QFileInfo& f :
             QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
            const int fd = f.fileName().toInt();
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET
                || ntohs(peer.sin_port) != relay->port())
                continue;
            ++found;
            auto opt = [fd](int level, int name) {
                int v = -1;
                socklen_t l = sizeof v;
                ::getsockopt(fd, level, name, &v, &l);
                return v;
            };
            QCOMPARE(opt(SOL_SOCKET, SO_KEEPALIVE), 1);
            QCOMPARE(opt(IPPROTO_TCP, TCP_KEEPIDLE), kTimeout);
            QCOMPARE(opt(IPPROTO_TCP, TCP_KEEPINTVL), 1);
            QCOMPARE(opt(IPPROTO_TCP, TCP_KEEPCNT), 3);
            QCOMPARE(opt(IPPROTO_TCP, TCP_USER_TIMEOUT), kTimeout * 1000);
        }
        QCOMPARE(found, 1);
#endif
    }

    // The market's road: FreeTDS through QODBC. No SQL Server answers here, but the opening of
    // a connection through a frozen line can be tried all the same: the driver's login timeout
    // (or, failing it, the bound from outside) ends it within the timeout plus 2 s.
    void freeTdsOpeningEnds()
    {
        if (CurrentBackend() != Backend::Sqlite)
            QSKIP("needs no server: run once, with the embedded database");
        QString driver;
        for (const QString& arch :
             QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-gnu")}, QDir::Dirs)) {
            const QString f = QStringLiteral("/usr/lib/%1/odbc/libtdsodbc.so").arg(arch);
            if (QFileInfo::exists(f))
                driver = f;
        }
        if (driver.isEmpty())
            QSKIP("no FreeTDS ODBC driver (package tdsodbc)");
        // The relay is never let through, so where it would lead does not matter.
        DelayRelay line(9, std::chrono::microseconds(0));
        line.freeze();
        InstallConfig c;
        c.driver = QStringLiteral("odbc");
        c.dsn = QStringLiteral("Driver=%1;Server=127.0.0.1;Port=%2;TDS_Version=7.4;ClientCharset=UTF-8")
                    .arg(driver)
                    .arg(line.port());
        c.database = QStringLiteral("auction");
        c.user = QStringLiteral("tagstation");
        c.password = QStringLiteral("secret");
        c.timeoutSeconds = kTimeout;
        TDm_Grd station(c, QStringLiteral("netdrop_freetds"));
        Dm_Grd = &station;
        QElapsedTimer timer;
        timer.start();
        QString text;
        DbFault fault = DbFault::Statement;
        try {
            UserExists(QStringLiteral("0042"));
        } catch (const DbError& e) {
            text = e.text();
            fault = e.fault();
        }
        const qint64 ms = timer.elapsed();
        Dm_Grd = &db->dm();
        qInfo("FreeTDS opening: failed after %lld ms: %s", ms, qPrintable(text));
        QVERIFY2(ms <= (kTimeout + 2) * 1000, qPrintable(QStringLiteral("%1 ms").arg(ms)));
        QVERIFY2(text.startsWith(QStringLiteral("데이터베이스가 응답하지 않습니다 (%1초)").arg(kTimeout)),
                 qPrintable(text));
        QVERIFY2(fault == DbFault::NoAnswer, faultName(fault));
    }

    // The line goes quiet just before a piece of the station's work: the connection's opening
    // (the login's first statement), a read on the open connection, a registration. Each ends
    // within the timeout plus 2 s with the Korean message and NoAnswer, having waited for the
    // timeout; nothing is written; once the line is back the registration is written, once.
    void waitEnds_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::newRow("opening") << "opening";
        QTest::newRow("read") << "read";
        QTest::newRow("registration") << "registration";
    }
    void waitEnds()
    {
        QFETCH(QString, phase);
        if (CurrentBackend() == Backend::Sqlite && phase != u"registration")
            QSKIP("the embedded file is in write-ahead-log mode: a writer never keeps a reader waiting");
        std::unique_ptr<TDm_Grd> station = db->Unopened(stationConfig(), QStringLiteral("netdrop_station"));
        Dm_Grd = station.get();
        if (phase != u"opening")
            QCOMPARE(registry::GetInputCnt(pigDay()), 0);  // open, statements prepared

        const registry::Binding b = PigTestBinding(3, 11, QStringLiteral("TAG00000001"));
        drop(phase != u"registration");
        // Should the wait not end by itself, the line comes back after 15 s, so the test ends
        // (and fails) instead of hanging.
        std::atomic<bool> ended{false};
        std::thread rescue([&] {
            for (int i = 0; i < 150 && !ended; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!ended && relay)
                relay->resume();
        });
        QElapsedTimer timer;
        timer.start();
        QString text;
        DbFault fault = DbFault::Statement;
        bool failed = false;
        if (phase == u"registration") {
            const registry::RegisterResult r = registry::Register(b);
            failed = r.outcome == Outcome::DatabaseError;
            text = r.error;
            fault = r.fault;
        } else {
            try {
                if (phase == u"opening")
                    UserExists(QStringLiteral("0042"));
                else
                    registry::GetTotalCnt(pigDay());
            } catch (const DbError& e) {
                failed = true;
                text = e.text();
                fault = e.fault();
            }
        }
        const qint64 ms = timer.elapsed();
        ended = true;
        rescue.join();
        QVERIFY(!station->InTransaction());
        if (CurrentBackend() == Backend::Postgres)
            QCOMPARE(db->tagRows(), QStringList());  // nothing written while the line was down
        restore();
        qInfo("%s on %s: failed after %lld ms", qPrintable(phase), qPrintable(BackendName()), ms);

        QVERIFY2(failed, qPrintable(text));
        QVERIFY2(ms <= (kTimeout + 2) * 1000, qPrintable(QStringLiteral("%1 ms").arg(ms)));
        QVERIFY2(ms >= 900, qPrintable(QStringLiteral("%1 ms: it did not wait, so the line did not go quiet").arg(ms)));
        QVERIFY2(text.startsWith(QStringLiteral("데이터베이스가 응답하지 않습니다 (%1초)").arg(kTimeout)),
                 qPrintable(text));
        QVERIFY2(fault == DbFault::NoAnswer, faultName(fault));

        // The line is back. The server is known not to answer until it is tried again: here,
        // without a database thread, as its probe would.
        if (CurrentBackend() == Backend::Postgres) {
            QVERIFY(station->KnownNotAnswering());
            QVERIFY(station->Probe());
            QVERIFY(station->State().Answers());
        }
        // The next registration is written on a connection opened anew.
        const registry::RegisterResult next = registry::Register(b);
        QVERIFY2(next.ok(), qPrintable(next.error));
        QCOMPARE(next.logText, QStringLiteral("insert : 11"));
        QCOMPARE(registry::GetInputCnt(pigDay()), 1);
        QCOMPARE(db->tagRows(), QStringList{PigBoundRow("TAG00000001", 3, 11)});
        QCOMPARE(db->logRows().size(), 1);
        Dm_Grd = &db->dm();
    }

    // A station on its database thread, its timeout 4 s, loses the line: before a registration,
    // or just after its commit went out (the server commits, its answer is held). Each way the
    // failure shows within the timeout plus 2 s, the count the screen refreshes after it
    // included (the commit's read-back too): nothing waits a second time. The next registration
    // fails at once, without a statement sent or the connection opened again. The line comes
    // back: with no statement from the station, the server state turns back to answering, and
    // the next registration is written.
    void knownNotAnsweringFailsAtOnce_data()
    {
        QTest::addColumn<DelayRelay::CommitCut>("cut");
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("written");
        QTest::newRow("line gone before the registration")
            << DelayRelay::CommitCut::Off << QStringLiteral("데이터베이스가 응답하지 않습니다 (4초)") << false;
        QTest::newRow("commit's answer held")
            << DelayRelay::CommitCut::FreezeAfterCommit
            << QStringLiteral("커밋 중에 연결이 끊어져 등록되었는지 확인하지 못했습니다: 데이터베이스가 응답하지 않습니다 (4초)")
            << true;
    }
    void knownNotAnsweringFailsAtOnce()
    {
        if (CurrentBackend() != Backend::Postgres)
            QSKIP("a server behind a network line (PostgreSQL runs); a locked embedded file keeps waiting");
        QFETCH(DelayRelay::CommitCut, cut);
        QFETCH(QString, says);
        QFETCH(bool, written);
        constexpr int timeout = 4;
        InstallConfig c = stationConfig();
        c.timeoutSeconds = timeout;
        std::unique_ptr<TDm_Grd> station = db->Unopened(c, QStringLiteral("netdrop_station"));
        Dm_Grd = station.get();
        const auto thread = std::make_unique<DbThread>();
        QSignalSpy changes(&station->State(), &db::ServerState::changed);
        onDatabaseThread([] { registry::GetInputCnt(pigDay()); });  // open, statements prepared
        QVERIFY(station->State().Answers());

        // Should the line not come back by the test's own step, it comes back after 30 s, so
        // the test ends (and fails) instead of hanging.
        std::atomic<bool> ended{false};
        std::thread rescue([&] {
            for (int i = 0; i < 300 && !ended; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!ended)
                relay->resume();
        });
        struct Ender {
            std::atomic<bool>& ended;
            std::thread& rescue;
            ~Ender()
            {
                ended = true;
                rescue.join();
            }
        } ender{ended, rescue};

        if (cut == DelayRelay::CommitCut::Off)
            relay->freeze();
        else
            relay->cutAtCommit(cut);
        // The register command as the screen runs it: the registration, then (it failed) the
        // refresh of the day's count.
        registry::RegisterResult r;
        QString refresh;
        DbFault refreshFault = DbFault::Statement;
        const qint64 ms = onDatabaseThread([&] {
            r = registry::Register(PigTestBinding(3, 11, QStringLiteral("TAG00000001")));
            try {
                registry::GetInputCnt(pigDay());
            } catch (const DbError& e) {
                refresh = e.text();
                refreshFault = e.fault();
            }
        });
        qInfo("the command failed after %lld ms on %s", ms, qPrintable(BackendName()));
        QVERIFY(relay->frozen());
        QCOMPARE(r.outcome, Outcome::DatabaseError);
        QVERIFY2(r.error.startsWith(says), qPrintable(r.error));
        QVERIFY2(r.fault == DbFault::NoAnswer, faultName(r.fault));
        QVERIFY2(refresh.startsWith(QStringLiteral("데이터베이스가 응답하지 않습니다 (4초)")), qPrintable(refresh));
        QVERIFY2(refreshFault == DbFault::NoAnswer, faultName(refreshFault));
        QVERIFY2(ms <= (timeout + 2) * 1000, qPrintable(QStringLiteral("%1 ms").arg(ms)));
        QTRY_COMPARE(station->State().State(), db::Server::NotAnswering);

        // The next registration fails at once: nothing is sent, nothing is opened.
        const quint64 executes = StatementCounts().executes;
        const quint64 transactions = StatementCounts().transactions;
        const quint64 reconnects = StatementCounts().reconnects;
        registry::RegisterResult again;
        const qint64 againMs = onDatabaseThread(
            [&] { again = registry::Register(PigTestBinding(3, 12, QStringLiteral("TAG00000002"))); });
        QCOMPARE(again.outcome, Outcome::DatabaseError);
        QVERIFY2(again.fault == DbFault::NoAnswer, faultName(again.fault));
        QVERIFY2(again.error.startsWith(QStringLiteral("데이터베이스가 응답하지 않습니다 (4초)")), qPrintable(again.error));
        QCOMPARE(StatementCounts().executes, executes);
        QCOMPARE(StatementCounts().transactions, transactions);
        QCOMPARE(StatementCounts().reconnects, reconnects);
        QVERIFY2(againMs < timeout * 1000, qPrintable(QStringLiteral("%1 ms").arg(againMs)));

        // The line is back: the state answers again by itself.
        relay->resume();
        QTRY_VERIFY_WITH_TIMEOUT(station->State().Answers(), 20000);
        QCOMPARE(StatementCounts().executes, executes);
        QTRY_COMPARE(changes.size(), 2);  // the signal comes on this thread, after the state
        QCOMPARE(changes.at(0).at(0).value<db::Server>(), db::Server::NotAnswering);
        QCOMPARE(changes.at(1).at(0).value<db::Server>(), db::Server::Answering);

        registry::RegisterResult next;
        onDatabaseThread([&] { next = registry::Register(PigTestBinding(3, 12, QStringLiteral("TAG00000002"))); });
        QVERIFY2(next.ok(), qPrintable(next.error));
        QCOMPARE(next.logText, QStringLiteral("insert : 12"));
        QStringList rows{PigBoundRow("TAG00000002", 3, 12)};
        if (written)
            rows.prepend(PigBoundRow("TAG00000001", 3, 11));
        QCOMPARE(db->tagRows(), rows);
        QCOMPARE(db->logRows().size(), rows.size());
    }
};

int main(int argc, char** argv)
{
    const QStringList args = TakeBackendArgs(argc, argv);
    QCoreApplication app(argc, argv);
    TestNetDrop t;
    return QTest::qExec(&t, args);
}

#include "tst_netdrop.moc"
