// Statements are prepared once per connection and re-run. The station's connection comes back
// by itself: an error that says the connection is gone marks it broken, the next statement
// opens it again, and a transaction that died with it is never carried on in auto-commit. On PostgreSQL the server is
// really restarted under the station (scripts/pg-cluster.sh restart), by each road: QODBC with psqlODBC, and QPSQL. The
// PostgreSQL runs restart the shared test cluster, so CTest runs them alone.
#include "config/Errors.h"
#include "db/Sql.h"
#include "registry/Registry.h"
#include "tests/registry/RegDb.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using registry::Species;
using Outcome = registry::RegisterResult::Outcome;

namespace {

const QString kDay = kPigTestDay;

registry::Day pigDay()
{
    return PigTestDay();
}

}  // namespace

class TestReconnect : public QObject {
    Q_OBJECT

    std::unique_ptr<RegDb> db;

    void loadPigs()
    {
        for (int mt : {11, 12, 13}) {
            Meat m;
            m.rv = 3;
            m.mt = mt;
            m.donpi = QStringLiteral("1");
            db->add(m, QStringLiteral("2"), kDay);
        }
    }

    // Stops the test cluster's server and starts it again on the same port and data folder:
    // every connection to it breaks, and a new one can be made.
    void restartServer()
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), {QStringLiteral(TAGSTATION_PG_CLUSTER_SCRIPT), QStringLiteral("restart"),
                                         qEnvironmentVariable("TAGSTATION_TEST_PG_DIR")});
        QVERIFY(p.waitForFinished(120000));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAll().constData());
        RegDb::ReconnectAdmin();
    }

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
        db = std::make_unique<RegDb>();
        loadPigs();
    }

    void cleanup()
    {
        if (db) {
            QVERIFY2(!db->dm().InTransaction(), "a transaction was left open");
            db.reset();
        }
    }

    // What the drivers say when the connection is gone, and errors that leave it standing.
    void connectionLostErrors_data()
    {
        QTest::addColumn<QString>("databaseText");
        QTest::addColumn<QString>("nativeCode");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("lost");
        const int stmt = QSqlError::StatementError;
        QTest::newRow("Qt connection error") << "could not open"
                                             << "" << int(QSqlError::ConnectionError) << true;
        QTest::newRow("ODBC 08S01") << "Could not send Query(connection dead)"
                                    << "08S01" << stmt << true;
        QTest::newRow("ODBC 08003 among states") << "Connection not open"
                                                 << "HY000;08003" << stmt << true;
        QTest::newRow("server shutdown 57P01") << "FATAL:  terminating connection due to administrator command"
                                               << "57P01" << stmt << true;
        QTest::newRow("libpq closed socket")
            << "server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally"
            << "" << stmt << true;
        QTest::newRow("libpq no connection") << "no connection to the server"
                                             << "" << stmt << true;
        QTest::newRow("broken pipe") << "could not send data to server: Broken pipe"
                                     << "" << stmt << true;
        QTest::newRow("duplicate key") << "duplicate key value violates unique constraint \"auctag_tag\""
                                       << "23505" << stmt << false;
        QTest::newRow("missing table") << "relation \"auclogtag\" does not exist"
                                       << "42P01" << stmt << false;
        QTest::newRow("SQLite constraint") << "UNIQUE constraint failed: auctag.online_cd, auctag.tag_no"
                                           << "2067" << stmt << false;
        QTest::newRow("a state that only contains 08") << "numeric field overflow"
                                                       << "22008" << stmt << false;
        QTest::newRow("transaction refused") << "could not serialize access"
                                             << "40001" << int(QSqlError::TransactionError) << false;
    }
    void connectionLostErrors()
    {
        QFETCH(QString, databaseText);
        QFETCH(QString, nativeCode);
        QFETCH(int, type);
        const QSqlError e(QStringLiteral("driver"), databaseText, QSqlError::ErrorType(type), nativeCode);
        QTEST(IsConnectionLost(e), "lost");
    }

    // A statement is prepared once per connection and run again with new values; what it
    // returns is what a statement prepared afresh returns.
    void statementPreparedOnce()
    {
        const quint64 prepares = StatementCounts().prepares;
        const quint64 executes = StatementCounts().executes;
        QCOMPARE(registry::GetTotalCnt(pigDay()), 3);
        QCOMPARE(
            registry::GetTotalCnt(registry::Day{QStringLiteral("101"), QStringLiteral("2024-03-16"), Species::Pig}), 0);
        QCOMPARE(registry::GetTotalCnt(pigDay()), 3);
        QCOMPARE(StatementCounts().prepares, prepares + 1);
        QCOMPARE(StatementCounts().executes, executes + 3);
    }

    // The same statement asked for again while the first is still being read gets one of its
    // own: neither result is disturbed.
    void sameStatementTwiceAtOnce()
    {
        if (CurrentBackend() == Backend::Postgres && CurrentPgRoad() == PgRoad::Qpsql)
            QSKIP("QPSQL reads one forward-only result at a time on a connection, whatever the statements");
        const QString text = QStringLiteral("select mt_no from aucmeat where receive_no = :rvno order by mt_no");
        SqlQuery outer(text);
        outer.bindInt(QStringLiteral("rvno"), 3);
        outer.exec();
        QVERIFY(outer.next());
        QCOMPARE(outer.intValue(QStringLiteral("mt_no")), 11);
        {
            SqlQuery inner(text);
            inner.bindInt(QStringLiteral("rvno"), 4);
            inner.exec();
            QVERIFY(!inner.next());
        }
        QVERIFY(outer.next());
        QCOMPARE(outer.intValue(QStringLiteral("mt_no")), 12);
        QVERIFY(outer.next());
        QCOMPARE(outer.intValue(QStringLiteral("mt_no")), 13);
        QVERIFY(!outer.next());
    }

    // A statement that failed (its table gone for a moment) runs again once the table is back;
    // statements first prepared inside a transaction that was rolled back still run after it.
    void preparedStatementsSurviveFailures()
    {
        QCOMPARE(registry::GetInputCnt(pigDay()), 0);
        db->renameTable(QStringLiteral("auctag"), QStringLiteral("auctag_away"));
        QVERIFY_THROWS_EXCEPTION(DbError, registry::GetInputCnt(pigDay()));
        db->renameTable(QStringLiteral("auctag_away"), QStringLiteral("auctag"));
        QCOMPARE(registry::GetInputCnt(pigDay()), 0);
        QVERIFY(!db->dm().IsBroken());

        const registry::Binding b = PigTestBinding(3, 11, QStringLiteral("TAG00000001"));
        db->dm().StartTransaction();
        registry::ClearExistingBinding(b);
        registry::InsertAucTag(b);
        db->dm().Rollback();
        QCOMPARE(db->tagRows(), QStringList());
        const registry::RegisterResult r = registry::Register(b);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(db->tagRows(), QStringList{PigBoundRow("TAG00000001", 3, 11)});
    }

    // A broken connection is opened again by the next statement, once, and the statement runs
    // on the new one; the prepared statements of the old one are dropped with it.
    void brokenConnectionReopens()
    {
        TDm_Grd& dm = db->dm();
        QVERIFY(registry::Register(PigTestBinding(3, 11, QStringLiteral("TAG00000001"))).ok());
        {
            QSqlQuery probe(dm.Database());
            QVERIFY(probe.exec(QStringLiteral("create temporary table session_probe (x integer)")));
        }
        db->exec(QStringLiteral("select x from session_probe"));
        QVERIFY(dm.PreparedCount() > 0);
        const quint64 reconnects = StatementCounts().reconnects;

        dm.MarkBroken();
        QCOMPARE(registry::GetInputCnt(pigDay()), 1);
        QCOMPARE(StatementCounts().reconnects, reconnects + 1);
        QVERIFY(!dm.IsBroken());
        QCOMPARE(dm.PreparedCount(), 1);
        // A new session: what lived in the old one is gone.
        QVERIFY_THROWS_EXCEPTION(DbError, db->exec(QStringLiteral("select x from session_probe")));

        QVERIFY(registry::Register(PigTestBinding(3, 12, QStringLiteral("TAG00000002"))).ok());
        QCOMPARE(StatementCounts().reconnects, reconnects + 1);
        QCOMPARE(db->tagRows(), QStringList({PigBoundRow("TAG00000001", 3, 11), PigBoundRow("TAG00000002", 3, 12)}));
    }

    // A transaction open when the connection breaks is gone: no later statement of it runs on
    // a new connection in auto-commit, the commit fails, and after the rollback the connection
    // comes back with nothing of the transaction written.
    void transactionLostWithConnection()
    {
        TDm_Grd& dm = db->dm();
        const registry::Binding b = PigTestBinding(3, 11, QStringLiteral("TAG00000001"));
        dm.StartTransaction();
        registry::ClearExistingBinding(b);
        const QString note = registry::InsertAucTag(b);
        QCOMPARE(note, QStringLiteral("insert : 11"));

        dm.MarkBroken();
        QVERIFY(!dm.InTransaction());
        QVERIFY_THROWS_EXCEPTION(DbError, registry::InsertAucLogTag(b, note));
        QVERIFY_THROWS_EXCEPTION(DbError, dm.Commit());
        dm.Rollback();
        QVERIFY(!dm.InTransaction());

        QCOMPARE(db->tagRows(), QStringList());
        QCOMPARE(db->logRows(), QStringList());
        const registry::RegisterResult again = registry::Register(b);
        QVERIFY2(again.ok(), qPrintable(again.error));
        QCOMPARE(db->tagRows(), QStringList{PigBoundRow("TAG00000001", 3, 11)});
        QCOMPARE(db->logRows().size(), 1);
    }

    // The server restarts between two registrations. The first registration after it fails as
    // before (a database error, nothing written, no transaction left open); the operator's next
    // registration is written on a new connection.
    void serverRestart()
    {
        if (CurrentBackend() != Backend::Postgres)
            QSKIP("needs a server to restart (PostgreSQL runs)");
        QVERIFY(registry::Register(PigTestBinding(3, 11, QStringLiteral("TAG00000001"))).ok());
        QCOMPARE(registry::GetInputCnt(pigDay()), 1);

        restartServer();

        const registry::Binding b = PigTestBinding(3, 12, QStringLiteral("TAG00000002"));
        const registry::RegisterResult failed = registry::Register(b);
        QCOMPARE(failed.outcome, Outcome::DatabaseError);
        QVERIFY(!failed.error.isEmpty());
        QVERIFY(!db->dm().InTransaction());
        QVERIFY(db->dm().IsBroken());

        const registry::RegisterResult next = registry::Register(b);
        QVERIFY2(next.ok(), qPrintable(next.error));
        QCOMPARE(next.logText, QStringLiteral("insert : 12"));
        QCOMPARE(registry::GetInputCnt(pigDay()), 2);
        QCOMPARE(db->tagRows(), QStringList({PigBoundRow("TAG00000001", 3, 11), PigBoundRow("TAG00000002", 3, 12)}));
        QCOMPARE(db->logRows().size(), 2);
    }

    // A read is the first statement after the restart: it fails, and the next read works.
    void serverRestartUnderRead()
    {
        if (CurrentBackend() != Backend::Postgres)
            QSKIP("needs a server to restart (PostgreSQL runs)");
        QCOMPARE(registry::GetTotalCnt(pigDay()), 3);
        restartServer();
        QVERIFY_THROWS_EXCEPTION(DbError, registry::GetTotalCnt(pigDay()));
        QCOMPARE(registry::GetTotalCnt(pigDay()), 3);
        const registry::Carcass next = registry::NextUntaggedCarcass(pigDay(), 0);
        QVERIFY(next.found);
        QCOMPARE(next.carcassNo, 11);
    }
};

int main(int argc, char** argv)
{
    const QStringList args = TakeBackendArgs(argc, argv);
    QCoreApplication app(argc, argv);
    TestReconnect t;
    return QTest::qExec(&t, args);
}

#include "tst_reconnect.moc"
