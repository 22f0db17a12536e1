// A registration whose commit lost its answer: the connection to PostgreSQL runs through a
// loopback relay that cuts it at the commit, either after passing the commit on (the server
// commits, the station hears nothing) or before (the server rolls back). The registry reads
// the binding back on a new connection and reports what is true: written once, or not written.
// By each road to PostgreSQL that can be pointed at the relay: QODBC with psqlODBC, and QPSQL.
#include "config/Errors.h"
#include "db/Sql.h"
#include "registry/Registry.h"
#include "tests/registry/RegDb.h"
#include "tools/relay/Relay.h"
#include "registry/RegisterLog.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QtTest>

using registry::Species;
using Outcome = registry::RegisterResult::Outcome;
using Cut = DelayRelay::CommitCut;

namespace {

const QString kDay = QStringLiteral("2024-03-15");

registry::Binding binding(Species species, int rv, int mt, const QString& side, const QString& tag)
{
    registry::Binding b;
    b.day = registry::Day{QStringLiteral("101"), kDay, species};
    b.receiveNo = rv;
    b.carcassNo = mt;
    b.side = side == QLatin1String("2") ? registry::Half::Right : registry::Half::Left;
    b.tagNo = tag;
    b.operName = QStringLiteral("김영희");
    b.operId = QStringLiteral("0042");
    return b;
}

QString speciesCode(Species s)
{
    return registry::AnimalCode(s);
}

// An auctag row as RegDb::tagRows() shows it.
QString row(Species s, const QString& tag, int rv, int mt, const QString& side)
{
    return QStringLiteral("101 %1 %2 %3 %4 %5 %6").arg(tag, kDay, speciesCode(s)).arg(rv).arg(mt).arg(side);
}

}  // namespace

class TestCommitAnswer : public QObject {
    Q_OBJECT

    std::unique_ptr<RegDb> db;
    std::unique_ptr<DelayRelay> relay;
    std::unique_ptr<TDm_Grd> station;  // the station's connection, through the relay

    // Runs a registration on the station's connection through the relay.
    registry::RegisterResult registerThroughRelay(const registry::Binding& b)
    {
        TDm_Grd* const saved = Dm_Grd;
        Dm_Grd = station.get();
        const registry::RegisterResult r = registry::Register(b);
        Dm_Grd = saved;
        return r;
    }

private slots:
    void initTestCase()
    {
        if (CurrentBackend() != Backend::Postgres)
            QSKIP("needs a database server behind a network connection (PostgreSQL runs)");
        if (PgConnectionString().isEmpty())
            QSKIP("no PostgreSQL test cluster: TAGSTATION_TEST_PG_CONN is not set "
                  "(start one with: eval \"$(bash scripts/pg-cluster.sh start)\")");
        RegDb::InitProcess();
    }

    void cleanupTestCase() { RegDb::CleanupProcess(); }

    void init()
    {
        db = std::make_unique<RegDb>();
        // Each read of the server clock a minute later: every binding has a time of its own.
        db->useTickingClock();
        for (Species s : {Species::Pig, Species::Cattle}) {
            for (int mt : {11, 12}) {
                Meat m;
                m.rv = 3;
                m.mt = mt;
                db->add(m, speciesCode(s), kDay);
            }
        }
        relay = std::make_unique<DelayRelay>(quint16(qEnvironmentVariableIntValue("TAGSTATION_TEST_PG_PORT")),
                                             std::chrono::microseconds(0));
        station = db->ConnectThroughPort(QStringLiteral("auc-relay"), relay->port());
    }

    void cleanup()
    {
        if (station)
            QVERIFY2(!station->InTransaction(), "a transaction was left open");
        station.reset();
        relay.reset();
        db.reset();
    }

    // The server committed and its answer was lost: the registration is reported as written,
    // once, flagged as confirmed after the lost answer, and the log line says so. A binding
    // the carcass (half) held before with the very same tag (a registration repeated) is not
    // taken for this one: the read-back goes by this registration's binding time.
    void answerLost_data()
    {
        QTest::addColumn<int>("species");
        QTest::addColumn<QString>("side");
        QTest::addColumn<bool>("sameTagBefore");
        QTest::addColumn<QString>("note");
        QTest::newRow("pig, new tag") << int(Species::Pig) << "1" << false << "insert : 11";
        QTest::newRow("cattle right half, new tag") << int(Species::Cattle) << "2" << false << "Insert : 11";
        QTest::newRow("pig, the same tag registered again") << int(Species::Pig) << "1" << true << "update : 0";
    }
    void answerLost()
    {
        QFETCH(int, species);
        QFETCH(QString, side);
        QFETCH(bool, sameTagBefore);
        QFETCH(QString, note);
        const Species s = Species(species);
        const registry::Binding b = binding(s, 3, 11, side, QStringLiteral("TAG00000001"));
        if (sameTagBefore)
            QVERIFY(registerThroughRelay(b).ok());
        const int logBefore = db->logRows().size();
        const quint64 reconnects = StatementCounts().reconnects;

        relay->cutAtCommit(Cut::AfterCommit);
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral(
                              "^registered \\(confirmed after the commit's answer was lost\\): .*tag TAG00000001 .*")));
        const registry::RegisterResult r = registerThroughRelay(b);
        LogRegistration(b, r);

        QCOMPARE(relay->commitsCut(), 1);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QVERIFY(r.confirmedAfterLostAnswer);
        QCOMPARE(r.logText, note);
        QCOMPARE(StatementCounts().reconnects, reconnects + 1);
        QCOMPARE(db->tagRows(), QStringList{row(s, QStringLiteral("TAG00000001"), 3, 11, side)});
        QCOMPARE(db->logRows().size(), logBefore + 1);
        int notes = 0;
        for (const QString& audit : db->logRows())
            notes += audit.endsWith(u' ' + note) ? 1 : 0;
        QCOMPARE(notes, 1);

        // The station goes on on its new connection.
        const registry::RegisterResult next = registerThroughRelay(
            binding(s, 3, 12, side, QStringLiteral("TAG00000002")));
        QVERIFY2(next.ok(), qPrintable(next.error));
        QVERIFY(!next.confirmedAfterLostAnswer);
        QCOMPARE(db->tagRows().size(), 2);
    }

    // The connection broke before the commit reached the server: nothing was written, the
    // failure is reported, and the operator's next attempt writes the binding once.
    void commitNeverArrived_data()
    {
        QTest::addColumn<bool>("sameTagBefore");
        QTest::newRow("new binding") << false;
        QTest::newRow("the carcass held the same tag before") << true;
    }
    void commitNeverArrived()
    {
        QFETCH(bool, sameTagBefore);
        const registry::Binding b = binding(Species::Pig, 3, 11, QStringLiteral("1"), QStringLiteral("TAG00000001"));
        if (sameTagBefore)
            QVERIFY(registerThroughRelay(b).ok());
        const QStringList tagsBefore = db->tagRows();
        const QStringList logBefore = db->logRows();

        relay->cutAtCommit(Cut::BeforeCommit);
        const registry::RegisterResult r = registerThroughRelay(b);
        QCOMPARE(relay->commitsCut(), 1);
        QCOMPARE(r.outcome, Outcome::DatabaseError);
        QVERIFY(!r.confirmedAfterLostAnswer);
        QVERIFY(!r.error.isEmpty());
        QVERIFY(r.logText.isEmpty());
        QCOMPARE(db->tagRows(), tagsBefore);
        QCOMPARE(db->logRows(), logBefore);

        const registry::RegisterResult again = registerThroughRelay(b);
        QVERIFY2(again.ok(), qPrintable(again.error));
        QVERIFY(!again.confirmedAfterLostAnswer);
        QCOMPARE(db->tagRows(),
                 QStringList{row(Species::Pig, QStringLiteral("TAG00000001"), 3, 11, QStringLiteral("1"))});
        QCOMPARE(db->logRows().size(), logBefore.size() + 1);
    }
};

int main(int argc, char** argv)
{
    const QStringList args = TakeBackendArgs(argc, argv);
    QCoreApplication app(argc, argv);
    TestCommitAnswer t;
    return QTest::qExec(&t, args);
}

#include "tst_commit_answer.moc"
