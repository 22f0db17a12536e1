// The market's server is reached through FreeTDS, which allows one active result set per
// connection. Here the station's statements run under that rule on every database of the
// tests: a statement, a transaction start or a commit while another statement's rows are
// still open on the connection fails. The registry's whole statement list (counts, ranges,
// searches, the register command's questions and lookups, the register cycle of both species)
// and the shared routines run under it; so does the demo day's filling.
#include "config/Errors.h"
#include "db/DemoData.h"
#include "db/RunValues.h"
#include "db/Sql.h"
#include "db/TchLib.h"
#include "registry/Registry.h"
#include "tests/registry/RegDb.h"

#include <QCoreApplication>
#include <QtTest>

using registry::Species;
using Outcome = registry::RegisterResult::Outcome;

namespace {

const QString kDay = QStringLiteral("2024-03-15");

registry::Day day(Species s)
{
    return registry::Day{QStringLiteral("101"), kDay, s};
}

registry::Binding binding(Species s, int rv, int mt, const QString& tag, const QString& side = QStringLiteral("1"))
{
    registry::Binding b;
    b.day = day(s);
    b.receiveNo = rv;
    b.carcassNo = mt;
    b.tagNo = tag;
    b.side = side == QLatin1String("2") ? registry::Half::Right : registry::Half::Left;
    b.operName = QStringLiteral("김영희");
    b.operId = QStringLiteral("0042");
    return b;
}

}  // namespace

class TestOneResult : public QObject {
    Q_OBJECT

    std::unique_ptr<RegDb> db;

    QString connection() { return db->dm().connectionName(); }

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
        // The fixture's rows go in before the rule is on.
        for (const auto& [rv, mt, donpi] : {std::tuple{3, 11, "1"}, std::tuple{3, 12, "2"}, std::tuple{4, 13, "2"}}) {
            Meat m;
            m.rv = rv;
            m.mt = mt;
            m.donpi = QString::fromLatin1(donpi);
            db->add(m, QStringLiteral("2"), kDay);
        }
        for (const auto& [rv, mt] : {std::pair{1, 21}, std::pair{1, 22}, std::pair{2, 23}}) {
            Meat m;
            m.rv = rv;
            m.mt = mt;
            m.kind = QStringLiteral("11");
            m.sex = QStringLiteral("1");
            db->add(m, QStringLiteral("1"), kDay);
        }
        db->addCommon(QStringLiteral("18"), QStringLiteral("11"), QStringLiteral("한우"));
        db->addCommon(QStringLiteral("12"), QStringLiteral("1"), QStringLiteral("암"));
        db->exec(QStringLiteral(
            "insert into aucperson (per_cd, per_nm, per_sec, per_class) values ('0042', '김영희', '1234', '01')"));
        SetOneResultSetRule(connection(), true);
    }

    void cleanup()
    {
        if (db) {
            SetOneResultSetRule(connection(), false);
            QVERIFY2(!db->dm().InTransaction(), "a transaction was left open");
            db.reset();
        }
    }

    // The rule itself: a second statement while a query still holds its rows fails, even when
    // the rows were read to the end (the driver's cursor is open until the query lets it go),
    // and so do a transaction start and a commit; the same query run again is no second
    // statement; once the query is gone the connection is free. The form the demo day's
    // "insert unless present" had is the case in point.
    void ruleHolds()
    {
        {
            SqlQuery probe(QStringLiteral("select per_cd from aucperson where per_cd = :cd"));
            probe.bindText(QStringLiteral("cd"), QStringLiteral("0099"));
            probe.exec();
            QVERIFY(!probe.next());
            SqlQuery insert(
                QStringLiteral("insert into auccommon (main_cd, sub_cd, desc1) values ('18', '12', '육우')"));
            QVERIFY_THROWS_EXCEPTION(DbError, insert.exec());
            QVERIFY_THROWS_EXCEPTION(DbError, db->dm().StartTransaction());
            probe.bindText(QStringLiteral("cd"), QStringLiteral("0042"));
            probe.exec();
            QVERIFY(probe.next());
        }
        db->dm().StartTransaction();
        {
            SqlQuery open(QStringLiteral("select mt_no from aucmeat order by mt_no"));
            open.exec();
            QVERIFY(open.next());
            QVERIFY_THROWS_EXCEPTION(DbError, db->dm().Commit());
        }
        db->dm().Commit();
        QCOMPARE(registry::getCommon(registry::CodeGroup::Breed, QStringLiteral("12")), QString());
    }

    // Every registry statement and shared routine, and the register cycle of both species, one
    // result at a time.
    void registryStatements()
    {
        try {
            const registry::Day pig = day(Species::Pig);
            const registry::Day cattle = day(Species::Cattle);

            QVERIFY(UserExists(QStringLiteral("0042")));
            QVERIFY(CheckUserPassword(QStringLiteral("0042"), QStringLiteral("1234")));
            LoadServerDate();
            QVERIFY(GetServerDate().isValid());

            QCOMPARE(registry::GetTotalCnt(pig), 3);
            QCOMPARE(registry::GetInputCnt(pig), 0);
            QCOMPARE(registry::GetMinMaxRvNo(pig).max, 4);
            QCOMPARE(registry::GetMinMaxMtNo(pig, 3).max, 12);
            QVERIFY(!registry::GetMaxRvNo(pig).found);
            const registry::Carcass firstPig = registry::NextUntaggedCarcass(pig, 0);
            QCOMPARE(firstPig.carcassNo, 11);
            QCOMPARE(firstPig.skin, registry::SkinType::Skinned);
            QCOMPARE(registry::GetMtNo(pig, 4).carcassNo, 13);
            QCOMPARE(registry::CarcassBoundCount(pig, 3, 11), 0);
            QCOMPARE(registry::TagBoundCount(pig, QStringLiteral("TAG00000001")), 0);

            // Pig: a new binding, the same carcass again with another tag (its binding is
            // cleared), the first tag moved to the next carcass, and a carcass taken meanwhile.
            registry::Binding b = binding(Species::Pig, 3, 11, QStringLiteral("TAG00000001"));
            b.expectFree = true;
            registry::RegisterResult r = registry::Register(b);
            QVERIFY2(r.ok(), qPrintable(r.error));
            r = registry::Register(binding(Species::Pig, 3, 11, QStringLiteral("TAG00000002")));
            QVERIFY2(r.ok(), qPrintable(r.error));
            r = registry::Register(binding(Species::Pig, 3, 12, QStringLiteral("TAG00000001")));
            QVERIFY2(r.ok(), qPrintable(r.error));
            QCOMPARE(r.logText, QStringLiteral("update : 0"));
            registry::Binding taken = binding(Species::Pig, 3, 12, QStringLiteral("TAG00000003"));
            taken.expectFree = true;
            QCOMPARE(registry::Register(taken).outcome, Outcome::TakenElsewhere);
            QCOMPARE(registry::GetInputCnt(pig), 2);
            QCOMPARE(registry::GetMaxRvNo(pig).value, 3);
            QCOMPARE(registry::NextUntaggedCarcass(pig, 0).carcassNo, 13);
            QCOMPARE(registry::CarcassBoundCount(pig, 3, 11), 1);
            QCOMPARE(registry::TagBoundCount(pig, QStringLiteral("TAG00000001")), 1);

            // Cattle: both halves of a carcass, the lookups and the half checks.
            const registry::Carcass firstCattle = registry::NextUntaggedCarcass(cattle, 0);
            QCOMPARE(firstCattle.carcassNo, 21);
            QCOMPARE(firstCattle.breedName, QStringLiteral("한우"));
            QCOMPARE(firstCattle.sexName, QStringLiteral("암"));
            QVERIFY(registry::CarcassLookup(cattle, 21).has_value());
            r = registry::Register(binding(Species::Cattle, 1, 21, QStringLiteral("LFT00000001"), QStringLiteral("1")));
            QVERIFY2(r.ok(), qPrintable(r.error));
            QCOMPARE(registry::LeftRightCheck(cattle, 21), registry::TaggedHalves::LeftOnly);
            r = registry::Register(binding(Species::Cattle, 1, 21, QStringLiteral("RGT00000001"), QStringLiteral("2")));
            QVERIFY2(r.ok(), qPrintable(r.error));
            QCOMPARE(registry::LeftRightCheck(cattle, 21), registry::TaggedHalves::Both);
            const registry::ExBinding ex = registry::AucTagGetExMtNo(cattle, 21);
            QVERIFY(ex.found);
            QCOMPARE(ex.receiveNo, 1);
            QVERIFY(registry::IsBound(binding(Species::Cattle, 1, 21, QString(), QStringLiteral("2"))));
            QCOMPARE(registry::NextUntaggedCarcass(cattle, 0).carcassNo, 22);
            QCOMPARE(registry::GetMaxRvNo(cattle).value, 21);
            QCOMPARE(registry::getCommon(registry::CodeGroup::Breed, QStringLiteral("99")), QString());
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        SetOneResultSetRule(connection(), false);
        QCOMPARE(db->tagRows().size(), 4);
        QCOMPARE(db->logRows().size(), 5);
    }

    // The demo day fills a database one statement at a time too.
    void demoDay()
    {
        try {
            demo::FillDay(db->dm().Database(), QDate(2024, 3, 16), 7);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        SetOneResultSetRule(connection(), false);
        QVERIFY(VariantToInt(db->scalar(QStringLiteral("select count(*) from auctag where online_cd = 7"))) > 0);
    }
};

int main(int argc, char** argv)
{
    const QStringList args = TakeBackendArgs(argc, argv);
    QCoreApplication app(argc, argv);
    TestOneResult t;
    return QTest::qExec(&t, args);
}

#include "tst_one_result.moc"
