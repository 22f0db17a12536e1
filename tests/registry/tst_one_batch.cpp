// One registration with its guards, in one batch on the server roads: the same rows, outcomes
// and reads as the registration by statements, case by case, on the same fixture; and the round
// trips each road costs, counted on the wire by a relay in front of the server.
#include "config/Errors.h"
#include "db/Sql.h"
#include "registry/Registry.h"
#include "tests/registry/RegDb.h"
#include "tools/relay/Relay.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using registry::Guard;
using registry::Road;
using registry::Species;
using Outcome = registry::RegisterResult::Outcome;

// Qt Test keeps the values of data columns in QVariant, so these types are declared as metatypes
// for addColumn and QFETCH. The macro has to stand at global scope, outside the unnamed namespace
// below.
Q_DECLARE_METATYPE(registry::Species)
Q_DECLARE_METATYPE(registry::Guard)
Q_DECLARE_METATYPE(registry::RegisterResult::Outcome)

namespace {

const QString kDay = QStringLiteral("2024-03-15");
// The tag the cases register. kOld is a different tag that already holds the carcass in the bound
// fixtures.
const QString kNew = QStringLiteral("NEW00000001");
const QString kOld = QStringLiteral("OLD00000001");

QString an(Species s)
{
    return s == Species::Pig ? QStringLiteral("2") : QStringLiteral("1");
}

// The fixture of every case: three carcasses of receive number 3 (pig: skin types; cattle:
// breed and sex with names) and one of receive number 4; what is bound depends on the case.
void load(RegDb& db, Species s, const QString& fixture)
{
    // Meat rows and tag rows are stored under the same species code, "2" for pig and "1" for
    // cattle, so both describe the same animals.
    const QString code = an(s);
    auto meat = [&](int rv, int mt, const char* donpi, const char* kind, const char* sex) {
        Meat m;
        m.rv = rv;
        m.mt = mt;
        m.donpi = QString::fromLatin1(donpi);
        m.kind = QString::fromLatin1(kind);
        m.sex = QString::fromLatin1(sex);
        db.add(m, code, kDay);
    };
    // With "last", carcass 11 is the sole carcass of the day, so once it is registered the read of
    // the next one has nothing to find.
    const bool last = fixture == u"last";
    meat(3, 11, "1", "11", "1");
    if (!last) {
        meat(3, 12, "2", "12", "2");
        meat(4, 20, "1", "11", "2");
    }
    // The code names are loaded for both species: group 18 gives the breed names and group 12 the
    // sex names that a cattle read returns beside the codes.
    db.addCommon(QStringLiteral("18"), QStringLiteral("11"), QStringLiteral("한우"));
    db.addCommon(QStringLiteral("18"), QStringLiteral("12"), QStringLiteral("육우"));
    db.addCommon(QStringLiteral("12"), QStringLiteral("1"), QStringLiteral("암"));
    db.addCommon(QStringLiteral("12"), QStringLiteral("2"), QStringLiteral("수"));
    auto tag = [&](const QString& t, int rv, int mt, const QString& lr) {
        Tag row;
        row.tag = t;
        row.ymd = kDay;
        row.rv = rv;
        row.mt = mt;
        row.lr = lr;
        db.add(row, code);
    };
    // The half the registration will ask for, "2" (right) for cattle and "1" for pig. It must
    // agree with the side set in registration(), or the bound fixtures would occupy a half nobody
    // asks for.
    const QString half = s == Species::Cattle ? QStringLiteral("2") : QStringLiteral("1");
    if (s == Species::Cattle)
        tag(QStringLiteral("LFT00000001"), 3, 11, QStringLiteral("1"));  // the left half is bound
    // Both fixtures leave the same rows. What separates them is the request: registration() sends
    // guards for the first and expectFree for the second.
    if (fixture == u"carcass bound" || fixture == u"lost race")
        tag(kOld, 3, 11, half);
    // The new tag already sits on carcass 12, so registering it for carcass 11 moves an existing
    // row. That is why the expected note is an update naming 12, not an insert naming 11.
    if (fixture == u"tag bound")
        tag(kNew, 3, 12, half);
}

// Builds the request that goes with load(): tag kNew for carcass 11 of receive number 3. The
// fixture name must be the one given to load(), since it also decides how a conflict is to be met.
registry::Registration registration(Species s, const QString& fixture)
{
    registry::Registration r;
    registry::Binding& b = r.binding;
    b.day = registry::Day{QStringLiteral("101"), kDay, s};
    b.receiveNo = 3;
    b.carcassNo = 11;
    b.tagNo = kNew;
    b.side = s == Species::Cattle ? registry::Half::Right : registry::Half::Left;
    b.operName = QStringLiteral("김영희");
    b.operId = QStringLiteral("0042");
    if (fixture == u"lost race") {
        b.expectFree = true;  // the check found it free; another station bound it since
    } else {
        // With both guards on, a bound carcass or tag stops the registration with a question in
        // place of an outcome. run() clears them again to play the operator's yes.
        r.guardCarcass = true;
        r.guardTag = true;
    }
    r.readNext = true;
    // The starting point of the next-carcass read differs by species: pigs go on from the receive
    // number (3), cattle from the carcass number (11). The carcass range is asked for pigs alone.
    r.nextFrom = s == Species::Pig ? b.receiveNo : b.carcassNo;
    r.readCarcassRange = s == Species::Pig;
    return r;
}

}  // namespace

// Each comparison runs one case on two roads and flattens what came back into text, so a
// difference shows as a differing line. The RegDb in db is shared by the helpers and tests; a test
// makes its own, and cleanup() drops it.
class TestOneBatch : public QObject {
    Q_OBJECT

    std::unique_ptr<RegDb> db;

    // What a registration left: its answer, the reads, and every row of both tables (the times
    // aside, which are the server clock's).
    QStringList trace(const registry::RegistrationAnswer& a)
    {
        QStringList t;
        t << QStringLiteral("guard %1").arg(int(a.guard));
        // After a guard's stop there is no outcome or read to compare. The table rows are still
        // added below, so a stop that had written something would show.
        if (a.guard == Guard::None) {
            t << QStringLiteral("outcome %1 note [%2]").arg(int(a.result.outcome)).arg(a.result.logText);
            // The error's wording is left out of the comparison; what must agree between the roads
            // is whether it names the audit table.
            if (a.result.outcome == Outcome::DatabaseError)
                t << QStringLiteral("error names auclogtag: %1").arg(a.result.error.contains(QStringLiteral("auclogtag")));
            t << QStringLiteral("reads %1 [%2] total %3 input %4").arg(a.readsDone).arg(a.readError).arg(a.totalCount).arg(a.inputCount);
            // Each single arg() fills the lowest-numbered place left, so the order of the calls
            // matters. The last call fills %6 to %9 at once, so a percent sign inside a name is
            // not taken for a place.
            t << QStringLiteral("next %1 %2 %3 skin %4 attr %5 %6 %7 %8 %9")
                     .arg(a.next.found)
                     .arg(a.next.receiveNo)
                     .arg(a.next.carcassNo)
                     .arg(int(a.next.skin))
                     .arg(a.next.attributesFound)
                     .arg(a.next.breedCode, a.next.sexCode, a.next.breedName, a.next.sexName);
            t << QStringLiteral("range %1 %2 %3").arg(a.carcassRange.found).arg(a.carcassRange.min).arg(a.carcassRange.max);
        }
        t << db->tagRows() << db->logRows();
        return t;
    }

    // Plays one case from a fresh database and returns its whole trace. Both roads must start from
    // the same rows, so nothing may carry over from an earlier run.
    QStringList run(Species s, const QString& fixture, Road road, bool again)
    {
        db = std::make_unique<RegDb>();
        load(*db, s, fixture);
        // Without its table the audit row cannot be written, so the registration fails at that
        // step. Both roads must then leave the same rows behind.
        if (fixture == u"audit fails")
            db->renameTable(QStringLiteral("auclogtag"), QStringLiteral("auclogtag_off"));
        registry::Registration r = registration(s, fixture);
        const registry::RegistrationAnswer first = registry::RegisterWithGuards(r, road);
        QStringList t;
        if (fixture == u"audit fails") {
            // The table goes back before the first trace, which reads the log rows as well. The
            // operands of << are evaluated left to right, so the failed attempt's rows are read
            // before the same request is sent a second time.
            db->renameTable(QStringLiteral("auclogtag_off"), QStringLiteral("auclogtag"));
            t << trace(first) << trace(registry::RegisterWithGuards(r, road));
        } else {
            t << trace(first);
        }
        if (again) {
            // The operator said 예: sent again without the guards.
            r.guardCarcass = false;
            r.guardTag = false;
            t << trace(registry::RegisterWithGuards(r, road));
        }
        t.prepend(QStringLiteral("in transaction %1").arg(db->dm().InTransaction()));
        return t;
    }

private slots:
    void initTestCase()
    {
        if (ClusterMissing())
            QSKIP(NoClusterText);
        RegDb::InitProcess();
    }
    void cleanupTestCase() { RegDb::CleanupProcess(); }
    // Qt Test calls this after each data row, also when a failed check left the test early, so the
    // next row does not inherit a database.
    void cleanup() { db.reset(); }

    void sameAsByStatements_data()
    {
        QTest::addColumn<Species>("species");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("again");
        QTest::addColumn<Guard>("guard");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("note");
        for (Species s : {Species::Pig, Species::Cattle}) {
            const char* sp = s == Species::Pig ? "pig" : "cattle";
            // The notes differ in their first letter by species, and the comparison is exact. The
            // number is the carcass registered for an insert (11) and the carcass the tag was on
            // before for an update (12).
            const QString ins = s == Species::Pig ? QStringLiteral("insert : 11") : QStringLiteral("Insert : 11");
            const QString upd = s == Species::Pig ? QStringLiteral("update : 12") : QStringLiteral("Update : 12");
            QTest::addRow("%s: free", sp) << s << "free" << false << Guard::None << Outcome::Committed << ins;
            QTest::addRow("%s: carcass bound, then yes", sp)
                << s << "carcass bound" << true << Guard::CarcassBound << Outcome::Committed << ins;
            QTest::addRow("%s: tag bound, then yes", sp)
                << s << "tag bound" << true << Guard::TagBound << Outcome::Committed << upd;
            QTest::addRow("%s: last carcass", sp) << s << "last" << false << Guard::None << Outcome::Committed << ins;
            QTest::addRow("%s: lost race", sp)
                << s << "lost race" << false << Guard::None << Outcome::TakenElsewhere << QString();
            // The outcome column describes the first attempt, made while the audit table is away.
            // The second attempt is checked through the comparison of the two roads.
            QTest::addRow("%s: audit row fails, then goes through", sp)
                << s << "audit fails" << false << Guard::None << Outcome::DatabaseError << QString();
        }
    }
    void sameAsByStatements()
    {
        QFETCH(Species, species);
        QFETCH(QString, fixture);
        QFETCH(bool, again);
        QFETCH(Guard, guard);
        QFETCH(Outcome, outcome);
        QFETCH(QString, note);

        // The statements' road, and what it says.
        const QStringList byStatements = run(species, fixture, Road::Statements, again);
        QCOMPARE(byStatements.at(1), QStringLiteral("guard %1").arg(int(guard)));
        // A stopped attempt has no outcome line, so the expected outcome belongs to the second
        // attempt. Its trace begins at the first "guard 0" line, and the outcome is the line after
        // it.
        if (guard == Guard::None)
            QCOMPARE(byStatements.at(2), QStringLiteral("outcome %1 note [%2]").arg(int(outcome)).arg(note));
        else
            QCOMPARE(byStatements.at(byStatements.indexOf(QStringLiteral("guard 0")) + 1),
                     QStringLiteral("outcome %1 note [%2]").arg(int(outcome)).arg(note));
        QVERIFY(byStatements.contains(QStringLiteral("in transaction 0")));

        // The batch (on this road) leaves the same, line by line.
        const QStringList batch = run(species, fixture, Road::Auto, again);
        // The statements' trace was checked against the table's expectations above, so equality
        // here carries those checks over to this road.
        QCOMPARE(batch, byStatements);
    }

    // The screen's opening in one read gives what the operations' own statements give.
    void openingSameAsByStatements_data()
    {
        QTest::addColumn<Species>("species");
        QTest::addColumn<QString>("fixture");
        for (Species s : {Species::Pig, Species::Cattle}) {
            const char* sp = s == Species::Pig ? "pig" : "cattle";
            for (const char* f : {"free", "carcass bound", "tag bound", "last", "empty day", "all bound"})
                QTest::addRow("%s: %s", sp, f) << s << QString::fromLatin1(f);
        }
    }
    void openingSameAsByStatements()
    {
        QFETCH(Species, species);
        QFETCH(QString, fixture);
        db = std::make_unique<RegDb>();
        // load() does not know "empty day" or "all bound". The first leaves the database without
        // rows; the second starts from the single carcass of "last" and binds it below.
        if (fixture != u"empty day")
            load(*db, species, fixture == u"all bound" ? QStringLiteral("last") : fixture);
        if (fixture == u"all bound") {
            Tag t;
            t.tag = kOld;
            t.ymd = kDay;
            t.rv = 3;
            t.mt = 11;
            // Cattle already have the left half from load(), so binding the right one completes
            // carcass 11. A pig has the one binding, stored under "1".
            t.lr = species == Species::Cattle ? QStringLiteral("2") : QStringLiteral("1");
            db->add(t, an(species));
        }
        const registry::Day day{QStringLiteral("101"), kDay, species};
        // Puts the whole opening on one line, so a single comparison covers all its fields. The
        // nineteen places are filled in order: a field added in the middle means renumbering the
        // places after it.
        auto text = [](const registry::Opening& o) {
            return QStringLiteral("counts %1 %2 max %3 %4 next %5 %6 %7 skin %8 attr %9 %10 %11 %12 %13 "
                                  "receive range %14 %15 %16 carcass range %17 %18 %19")
                .arg(o.totalCount)
                .arg(o.inputCount)
                .arg(o.maxBound.found)
                .arg(o.maxBound.value)
                .arg(o.next.found)
                .arg(o.next.receiveNo)
                .arg(o.next.carcassNo)
                .arg(int(o.next.skin))
                .arg(o.next.attributesFound)
                .arg(o.next.breedCode, o.next.sexCode, o.next.breedName, o.next.sexName)
                .arg(o.receiveRange.found)
                .arg(o.receiveRange.min)
                .arg(o.receiveRange.max)
                .arg(o.carcassRange.found)
                .arg(o.carcassRange.min)
                .arg(o.carcassRange.max);
        };
        const QString byStatements = text(registry::ReadOpening(day, 0, Road::Statements));
        // Equality alone would also hold if both roads were wrong in the same way, so the checks
        // below pin the next carcass to known values.
        QCOMPARE(text(registry::ReadOpening(day, 0)), byStatements);
        // Cattle: carcass 11 has its left half bound in every fixture, so it counts as tagged.
        if (fixture == u"free")
            QVERIFY2(byStatements.contains(species == Species::Pig ? QStringLiteral("next 1 3 11")
                                                                   : QStringLiteral("next 1 3 12")),
                     qPrintable(byStatements));
        if (fixture == u"all bound")
            QVERIFY2(byStatements.contains(QStringLiteral("next 0")), qPrintable(byStatements));
    }

    // The connection is cut at the batch's commit (on the one text, which commits by itself, at
    // the text): after the server took it, the answer lost (the registration is read back and
    // found written, once), or before (nothing written). Nothing is ever written twice.
    void answerLost_data()
    {
        QTest::addColumn<Species>("species");
        QTest::addColumn<bool>("afterCommit");
        QTest::newRow("pig, answer lost") << Species::Pig << true;
        QTest::newRow("pig, cut before the commit") << Species::Pig << false;
        QTest::newRow("cattle right half, answer lost") << Species::Cattle << true;
        QTest::newRow("cattle right half, cut before the commit") << Species::Cattle << false;
    }
    void answerLost()
    {
        QFETCH(Species, species);
        QFETCH(bool, afterCommit);
        if (CurrentBackend() != Backend::Postgres || CurrentPgRoad() == PgRoad::OdbcDsn)
            QSKIP("cut by a relay in front of the PostgreSQL cluster");
        db = std::make_unique<RegDb>();
        load(*db, species, QStringLiteral("free"));
        // The relay adds no delay here; it serves to cut the connection. It is declared before the
        // station, so the station's connection is destroyed first.
        DelayRelay relay(quint16(qEnvironmentVariableIntValue("TAGSTATION_TEST_PG_PORT")), std::chrono::microseconds(0));
        std::unique_ptr<TDm_Grd> station = db->ConnectThroughPort(QStringLiteral("auc-relay"), relay.port());
        TDm_Grd* own = Dm_Grd;
        // The registry calls take no connection argument, so the global is pointed at the station
        // that goes through the relay.
        Dm_Grd = station.get();
        const registry::Registration r = registration(species, QStringLiteral("free"));
        registry::RegisterWithGuards(r);  // warm: the statements prepared on the connection
        // Takes back what the warm run wrote, so the measured attempt finds the right half, or the
        // pig, free again. The left half of the cattle carcass stays bound, since the new tag's
        // row alone is deleted from auctag.
        db->exec(QStringLiteral("delete from auclogtag"));
        db->exec(QStringLiteral("delete from auctag where tag_no = :t"), {{QStringLiteral("t"), kNew}});
        // Armed after the warm run, which would otherwise use up the cut. The last argument is the
        // text to wait for: "COMMIT" on the QPSQL road, the audit table's name where the one text
        // commits by itself.
        relay.cutAtCommit(afterCommit ? DelayRelay::CommitCut::AfterCommit : DelayRelay::CommitCut::BeforeCommit,
                          CurrentPgRoad() == PgRoad::Qpsql ? "COMMIT" : "auclogtag");
        const registry::RegistrationAnswer a = registry::RegisterWithGuards(r);
        // Put back before the first check: a failing QCOMPARE returns at once and destroys the
        // station, which would leave the global pointing at a dead object.
        Dm_Grd = own;
        // Shows that the cut really took place, and once; without it the case would prove nothing
        // about a lost answer.
        QCOMPARE(relay.commitsCut(), 1);
        QVERIFY(!station->InTransaction());
        // The audit rows are what reveals a repeat: writing the same tag twice could still leave
        // one row in auctag, but it would leave two here.
        const int written = VariantToInt(db->scalar(QStringLiteral("select count(*) from auclogtag")));
        const QString note = species == Species::Pig ? QStringLiteral("insert : 11") : QStringLiteral("Insert : 11");
        if (afterCommit) {
            QVERIFY2(a.result.ok(), qPrintable(a.result.error));
            QVERIFY(a.result.confirmedAfterLostAnswer);
            QCOMPARE(a.result.logText, note);
            QCOMPARE(written, 1);
        } else {
            QCOMPARE(a.result.outcome, Outcome::DatabaseError);
            QVERIFY(!a.result.confirmedAfterLostAnswer);
            QCOMPARE(written, 0);
        }
        QCOMPARE(VariantToInt(db->scalar(QStringLiteral("select count(*) from auctag where tag_no = :t"),
                                         {{QStringLiteral("t"), kNew}})),
                 afterCommit ? 1 : 0);
    }

    // The round trips of one registration with its reads, counted on the wire: the batch road
    // against the statements'. Each is measured warm (its statements prepared on the connection).
    void roundTrips_data()
    {
        QTest::addColumn<Species>("species");
        QTest::newRow("pig") << Species::Pig;
        QTest::newRow("cattle right half") << Species::Cattle;
    }
    void roundTrips()
    {
        QFETCH(Species, species);
        if (CurrentBackend() != Backend::Postgres || CurrentPgRoad() == PgRoad::OdbcDsn)
            QSKIP("counted through a relay in front of the PostgreSQL cluster");
        db = std::make_unique<RegDb>();
        // One carcass for each receive number, numbered 10 more: receive number 3 holds carcass
        // 13. The four registrations below each take a fresh one, and 5 to 8 stay free so there is
        // still a next carcass to read.
        for (int rv = 1; rv <= 8; ++rv) {
            Meat m;
            m.rv = rv;
            m.mt = 10 + rv;
            db->add(m, an(species), kDay);
        }
        DelayRelay relay(quint16(qEnvironmentVariableIntValue("TAGSTATION_TEST_PG_PORT")), std::chrono::microseconds(0));
        std::unique_ptr<TDm_Grd> station = db->ConnectThroughPort(QStringLiteral("auc-relay"), relay.port());
        TDm_Grd* own = Dm_Grd;
        Dm_Grd = station.get();
        // Registers one carcass and returns the turns the relay counted meanwhile, or -1 on
        // failure. It reports by value because the QtTest checks return from the function they
        // stand in, which here would be the lambda.
        auto once = [&](Road road, int rv) {
            registry::Registration r = registration(species, QStringLiteral("free"));
            r.binding.receiveNo = rv;
            r.binding.carcassNo = 10 + rv;
            r.binding.tagNo = QStringLiteral("TAG0000000%1").arg(rv);
            r.nextFrom = species == Species::Pig ? rv : 10 + rv;
            const std::uint64_t before = relay.turns();
            const registry::RegistrationAnswer a = registry::RegisterWithGuards(r, road);
            const std::uint64_t turns = relay.turns() - before;
            if (!a.result.ok() || a.guard != Guard::None || !a.readsDone)
                qWarning().noquote() << "registration failed:" << a.result.error << a.readError;
            return a.result.ok() && a.readsDone ? int(turns) : -1;
        };
        // The odd calls warm each road and the even ones are measured, so the cost of preparing
        // statements stays out of both figures.
        once(Road::Statements, 1);
        const int statements = once(Road::Statements, 2);
        once(Road::Auto, 3);
        const int batch = once(Road::Auto, 4);
        Dm_Grd = own;
        qInfo().noquote() << BackendName() << (species == Species::Pig ? "pig" : "cattle")
                          << "round trips: by statements" << statements << "batch" << batch;
        QVERIFY(statements > 0);
        QVERIFY(batch > 0);
        // The count is pinned exactly, so a change that adds a round trip to the batch fails here
        // even while the batch still beats the statements.
        QCOMPARE(batch, CurrentPgRoad() == PgRoad::Qpsql ? 5 : 1);
        QVERIFY(batch < statements);
    }
};

int main(int argc, char** argv)
{
    // Qt Test is given the list returned here, not the raw argv.
    const QStringList args = TakeBackendArgs(argc, argv);
    QCoreApplication app(argc, argv);
    TestOneBatch t;
    return QTest::qExec(&t, args);
}

#include "tst_one_batch.moc"
