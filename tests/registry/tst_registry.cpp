// The carcass tag registry on a real database: the day's carcass set in counts and ranges,
// the pig and cattle searches, the cattle half checks, the register command's questions,
// binding and audit, and a registration as one transaction. Every test runs on the embedded
// SQLite database and on PostgreSQL through QODBC (the road of the market's server).
#include "config/Errors.h"
#include "db/RunValues.h"
#include "db/Sql.h"
#include "registry/Registry.h"
#include "tests/registry/RegDb.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>
#include <QtTest>
#include <atomic>

using registry::SkinType;
using registry::Species;
using Outcome = registry::RegisterResult::Outcome;

// Checks the tag registry's queries and writes against real rows. Most tests are data-driven:
// init() builds a new RegDb for each data row, load() or a ready-made day fills aucmeat and
// auctag, a registry function runs, and its result or the rows read back by tagRows() and
// logRows() are compared. Registry calls work on the connection in the global Dm_Grd, so the race
// tests switch it or hand the work to a helper. cleanup() then insists that no transaction is left
// open. The metatype declarations let these types travel through QTest columns.
Q_DECLARE_METATYPE(QList<Meat>)
Q_DECLARE_METATYPE(QList<Tag>)
Q_DECLARE_METATYPE(registry::Species)
Q_DECLARE_METATYPE(registry::SkinType)
Q_DECLARE_METATYPE(registry::RegisterResult::Outcome)

namespace {

// The office code is a text here but a number in the rows: it must stay equal to the 101 spelled
// out in the TX and MX rows and in the expected row texts.
const QString kOffice = QStringLiteral("101");
const QString kDay = QStringLiteral("2024-03-15");
const QString kEarlier = QStringLiteral("2024-03-14");
const QString kOperName = QStringLiteral("김영희");
const QString kOperId = QStringLiteral("0042");

// Tags are the controller's 11 characters.
const QString kNew = QStringLiteral("NEW00000001");
const QString kOld = QStringLiteral("OLD00000001");
const QString kRight = QStringLiteral("RGT00000001");
const QString kOther = QStringLiteral("OTH00000001");

// aucmeat rows of the test's office, day and species.
Meat M(int rv, int mt, const QString& io = QStringLiteral("00"))
{
    // Office, day and species stay at the defaults of Meat. load() hands the species code and kDay
    // to db->add() beside the row, so a row from M belongs to whichever species the test loads.
    Meat m;
    m.rv = rv;
    m.mt = mt;
    m.io = io;
    return m;
}
Meat MD(int rv, int mt, const QVariant& donpi, const QString& io = QStringLiteral("00"))
{
    // donpi is a QVariant so that a row can carry a NULL code as well as an empty one; skinType()
    // feeds both.
    Meat m = M(rv, mt, io);
    m.donpi = donpi;
    return m;
}
Meat MC(int rv, int mt, const QString& kind, const QString& sex, const QString& io = QStringLiteral("00"))
{
    Meat m = M(rv, mt, io);
    m.kind = kind;
    m.sex = sex;
    return m;
}
// A row of another office, day or species.
Meat MX(int office, const QString& ymd, const QString& animal, int rv, int mt)
{
    // These rows pass through the same load() as the plain ones, so what is set here has to win
    // over the day and species given to db->add(). The row about other offices, days and species
    // in daySet_data() depends on it.
    Meat m = M(rv, mt);
    m.office = office;
    m.ymd = ymd;
    m.animal = animal;
    return m;
}

// A binding of the test's office, day and species.
Tag T(const QString& tag, int rv, int mt, const QString& lr = QStringLiteral("1"))
{
    Tag t;
    t.tag = tag;
    // Unlike M, the date is set here and not by load(), because db->add() gets no day for a tag.
    // That leaves room for TC, whose missing date is what makes a binding a cleared one.
    t.ymd = kDay;
    t.rv = rv;
    t.mt = mt;
    t.lr = lr;
    return t;
}
// A binding of another office, day or species.
Tag TX(int office, const QString& ymd, const QString& animal, const QString& tag, int rv, int mt,
       const QString& lr = QStringLiteral("1"))
{
    // Starts from T and overwrites its kDay, so a TX row can differ from the test's day in just
    // one of office, date or species while keeping the same numbers.
    Tag t = T(tag, rv, mt, lr);
    t.office = office;
    t.ymd = ymd;
    t.animal = animal;
    return t;
}
// A cleared binding: the tag stays, the carcass is gone.
Tag TC(const QString& tag, const QString& lr = QStringLiteral("1"))
{
    // Date, receive number and carcass number stay unset, the same state in which a registration
    // leaves a tag it has cleared: tagRows() shows such a row as "101 OLD00000001 - 2 - - 1", with
    // species and half kept.
    Tag t;
    t.tag = tag;
    t.lr = lr;
    return t;
}

registry::Day day(Species s)
{
    return registry::Day{kOffice, kDay, s};
}

registry::Binding makeBinding(Species s, int rv, int mt, const QString& tag, const QString& side = QStringLiteral("1"))
{
    // carcassText and expectFree keep their defaults. Tests that need the panel's text in the
    // note, or a refusal when the carcass is already taken, set them on the result.
    registry::Binding b;
    b.day = day(s);
    b.receiveNo = rv;
    b.carcassNo = mt;
    b.tagNo = tag;
    // Only "2" gives the right half; any other text, an empty one included, gives the left.
    b.side = side == QLatin1String("2") ? registry::Half::Right : registry::Half::Left;
    b.operName = kOperName;
    b.operId = kOperId;
    return b;
}

QStringList sorted(QStringList l)
{
    // Works on its own copy, so expected rows can be written in the order that reads best and
    // still match the order of db->tagRows().
    l.sort();
    return l;
}

}  // namespace

// Qt Test finds the private slots by name: a slot ending in _data runs first and fills the table
// for the slot without the ending, and init() and cleanup() run around each row of that table. A
// row therefore can't see what another row wrote through its RegDb object.
class TestRegistry : public QObject {
    Q_OBJECT

    // The registry shows no box: it neither includes nor links the message service, which
    // lives with the screens (tests/layers checks both), and this test links no screen code.
    std::unique_ptr<RegDb> db;

    // The first function does station A's writes, the second station B's registration. The result
    // is a failure text, empty when the race ran as planned, so callers must check it before they
    // trust anything the two functions stored.
    QString raceAgainstStationA(const std::function<void()>& a, const std::function<void()>& b)
    {
        return RaceAgainstStationA(*db, a, b);
    }

    void load(Species s, const QList<Meat>& meat, const QList<Tag>& tags)
    {
        // The species only supplies the default code; a row from MX or TX keeps its own. Calls add
        // to what is there, so a test can load a prepared day and then put one more row on top.
        const QString code = registry::AnimalCode(s);
        for (const Meat& m : meat)
            db->add(m, code, kDay);
        for (const Tag& t : tags)
            db->add(t, code);
    }

    // Pig day: receive 2 done; receive 3 has 12 (and an io_gb "32" carcass and one from 8000);
    // receive 4 has 1 and 3; receive 6's carcass 40 is bound only under receive 7; receive 7 done.
    // Bindings of another day and of cattle with the same numbers count for nothing.
    void loadPigDay()
    {
        // The rows are out of order on purpose: under receive 4, carcass 3 is written before 1, so
        // finding 1 takes an ordering in the query. Carcass 11 lies below 12 but is io_gb "32", so
        // a search that forgot that filter would answer 11 for receive 3.
        load(Species::Pig,
             {MD(2, 5, "1"), MD(3, 12, "1"), MD(3, 11, "1", "32"), MD(3, 8001, "1"), MD(4, 3, "9"), MD(4, 1, "2"),
              MD(6, 40, "2"), MD(7, 50, "1")},
             {T("P0000000001", 2, 5), T("P0000000002", 7, 40), T("P0000000003", 7, 50),
              TX(101, kEarlier, "2", "P0000000004", 3, 12), TX(101, kDay, "1", "P0000000005", 4, 1)});
    }

    // Cattle day: 80 under receive 1; 95 is io_gb "32"; 100 under 5; 120 under 3; 130 (left
    // bound, under another receive number) and 135 (right bound) under 1; 140 under 4 with
    // codes that have no names; 150 under 6 with a binding of an earlier day and a cleared
    // binding around; 8005 is past the bound.
    void loadCattleDay()
    {
        // Receive numbers are chosen so that a missing filter changes the answer. Searching from
        // carcass 90 must give 120 under receive 3; without the io_gb filter it would be 95 under
        // 2, without the 8000 bound 8005 under 2, and without the check for bindings 130 under 1.
        load(Species::Cattle,
             {MC(1, 80, "11", "1"), MC(2, 95, "11", "1", "32"), MC(5, 100, "12", "2"), MC(3, 120, "11", "1"),
              MC(1, 130, "11", "2"), MC(1, 135, "12", "1"), MC(4, 140, "99", "9"), MC(6, 150, "13", "3"),
              MC(2, 8005, "11", "1")},
             {T("C0000000001", 9, 130, "1"), T("C0000000002", 1, 135, "2"),
              TX(101, kEarlier, "1", "C0000000003", 6, 150), TC("C0000000004")});
        db->addCommon("18", "11", QStringLiteral("한우"));
        db->addCommon("18", "12", QStringLiteral("육우"));
        db->addCommon("18", "13", QStringLiteral("교잡우"));
        db->addCommon("12", "1", QStringLiteral("암"));
        db->addCommon("12", "2", QStringLiteral("수"));
        db->addCommon("12", "3", QStringLiteral("거세"));
        // Sub code 11 also exists in the sex group, with a different name. A breed lookup that
        // ignored the group could return this text for breed 11 instead of the breed's own name.
        db->addCommon("12", "11", QStringLiteral("다른그룹"));
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() makes Qt Test skip the whole class, so a machine without the
        // database cluster reports skipped tests and not a row of connection errors.
        if (ClusterMissing())
            QSKIP(NoClusterText);
        RegDb::InitProcess();
    }

    void cleanupTestCase() { RegDb::CleanupProcess(); }

    void init() { db = std::make_unique<RegDb>(); }

    void cleanup()
    {
        // The transaction is checked before the reset, while the connection still exists. This
        // runs after failed rows too, so a registration that returned without commit or rollback
        // shows up in the row that caused it.
        if (db) {
            QVERIFY2(!db->dm().InTransaction(), "a transaction was left open");
            db.reset();
        }
    }

    // --- The day's carcass set in counts and ranges ---------------------------------------

    void daySet_data()
    {
        // total counts distinct carcass numbers in aucmeat and input counts bound carcasses in
        // auctag. minRv and maxRv come from aucmeat, maxFound and maxValue from the bindings, so
        // the last pair can name a number that the first pair leaves out.
        QTest::addColumn<Species>("species");
        QTest::addColumn<QList<Meat>>("meat");
        QTest::addColumn<QList<Tag>>("tags");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("minRv");
        QTest::addColumn<int>("maxRv");
        QTest::addColumn<bool>("maxFound");
        QTest::addColumn<int>("maxValue");

        QTest::newRow("empty day") << Species::Pig << QList<Meat>{} << QList<Tag>{} << 0 << 0 << 0 << 0 << false << 0;
        // Compared as texts, "10" sorts before "9", so the range would come out as 10 to 9 instead
        // of 9 to 100. Letting in the io_gb "32" row would lower the minimum to 4, and carcass
        // 8000 would raise the maximum to 200.
        QTest::newRow("io_gb 32 and carcasses from 8000 left out; numbers, not texts")
            << Species::Pig << QList<Meat>{M(9, 5), M(10, 6), M(100, 7999), M(4, 8, "32"), M(200, 8000)} << QList<Tag>{}
            << 3 << 0 << 9 << 100 << false << 0;
        // Carcass 5 arrives under receive 1 and 2 but is one number, so three rows give a total of
        // 2.
        QTest::newRow("distinct carcass numbers")
            << Species::Pig << QList<Meat>{M(1, 5), M(2, 5), M(2, 6)} << QList<Tag>{} << 2 << 0 << 1 << 2 << false << 0;
        QTest::newRow("binding of an io_gb 32 carcass still counts as tagged")
            << Species::Pig << QList<Meat>{M(2, 5), M(3, 6, "32")} << QList<Tag>{T(kNew, 3, 6)} << 1 << 1 << 2 << 2
            << true << 3;
        // The total is 0 and the input 1, so a caller that subtracts them gets -1 and must be
        // ready for it. The range of an empty set comes back as 0 and 0.
        QTest::newRow("waiting count below zero")
            << Species::Pig << QList<Meat>{M(3, 6, "32")} << QList<Tag>{T(kNew, 3, 6)} << 0 << 1 << 0 << 0 << true << 3;
        QTest::newRow("cleared binding counts nowhere")
            << Species::Pig << QList<Meat>{M(2, 5)} << QList<Tag>{TC(kNew)} << 1 << 0 << 2 << 2 << false << 0;
        // Carcass 50 under receive 4 and 20 under 7: the answer is 7. For pigs the maximum is
        // taken over receive numbers, not over carcass numbers, which would give 50.
        QTest::newRow("pig maximum: highest bound receive number")
            << Species::Pig << QList<Meat>{M(4, 50), M(7, 20)} << QList<Tag>{T(kNew, 4, 50), T(kOld, 7, 20)} << 2 << 2
            << 4 << 7 << true << 7;
        QTest::newRow("cattle carcass with two halves counts once")
            << Species::Cattle << QList<Meat>{M(1, 5), M(1, 6)} << QList<Tag>{T(kNew, 1, 5, "1"), T(kRight, 1, 5, "2")}
            << 2 << 1 << 1 << 1 << true << 5;
        // The two figures treat the bound differently: the binding of 8001 is left out of the
        // input count, which stays 1, yet it is the maximum. For cattle that maximum is a carcass
        // number, not the receive number 2.
        QTest::newRow("cattle maximum: a carcass number, 8000 and above included")
            << Species::Cattle << QList<Meat>{M(1, 5)} << QList<Tag>{T(kNew, 1, 5), T(kOld, 2, 8001)} << 1 << 1 << 1
            << 1 << true << 8001;
        // Each foreign row differs from the test's day in one thing only. The carcass rows sit
        // under receive 1 and the bindings under 9, so one forgotten condition would pull the
        // minimum down to 1 or make a maximum of 9 appear.
        QTest::newRow("other offices, days and species do not count")
            << Species::Pig
            << QList<Meat>{M(3, 5), MX(102, kDay, "2", 1, 1), MX(101, kEarlier, "2", 1, 2), MX(101, kDay, "1", 1, 3)}
            << QList<Tag>{TX(102, kDay, "2", kNew, 9, 5), TX(101, kEarlier, "2", kOld, 9, 5),
                          TX(101, kDay, "1", kOther, 9, 5)}
            << 1 << 0 << 3 << 3 << false << 0;
    }

    void daySet()
    {
        QFETCH(Species, species);
        QFETCH(QList<Meat>, meat);
        QFETCH(QList<Tag>, tags);
        load(species, meat, tags);
        const registry::Day d = day(species);

        QTEST(registry::GetTotalCnt(d), "total");
        QTEST(registry::GetInputCnt(d), "input");
        const registry::Range rv = registry::GetMinMaxRvNo(d);
        QVERIFY(rv.found);  // an aggregate always yields its row
        QTEST(rv.min, "minRv");
        QTEST(rv.max, "maxRv");
        const registry::MaxBound max = registry::GetMaxRvNo(d);
        QTEST(max.found, "maxFound");
        QTEST(max.value, "maxValue");
    }

    void minMaxMtNo_data()
    {
        QTest::addColumn<int>("receiveNo");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::newRow("carcasses of the receive number") << 3 << true << 10 << 12;
        QTest::newRow("one carcass") << 5 << true << 7 << 7;
        QTest::newRow("only an io_gb 32 carcass") << 4 << false << 0 << 0;
        QTest::newRow("receive number 0") << 0 << false << 0 << 0;
        QTest::newRow("unknown receive number") << 99 << false << 0 << 0;
        QTest::newRow("negative receive number") << -1 << false << 0 << 0;
    }

    void minMaxMtNo()
    {
        // For receive 3 the answer is 10 to 12: 9 is io_gb "32" and 8000 is past the bound.
        // Receive 4 has nothing but an io_gb "32" row and so counts as having no carcasses.
        load(Species::Pig, {M(3, 12), M(3, 10), M(3, 11), M(3, 8000), M(3, 9, "32"), M(4, 20, "32"), M(5, 7)}, {});
        QFETCH(int, receiveNo);
        const registry::Range r = registry::GetMinMaxMtNo(day(Species::Pig), receiveNo);
        // Here found turns false when nothing matches, unlike GetMinMaxRvNo(), which reports found
        // with 0 and 0 even on an empty day.
        QTEST(r.found, "found");
        QTEST(r.min, "min");
        QTEST(r.max, "max");
    }

    // --- Next-carcass search ----------------------------------------------------------------

    void pigSearch_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("receiveNo");
        QTest::addColumn<int>("carcassNo");
        QTest::addColumn<SkinType>("skin");
        // For pigs the start is a receive number and the order is receive number first, then
        // carcass number. Carcass 1 under receive 4 is lower than 12, but 12 under receive 3 comes
        // first; receive 2 is passed over because its carcass 5 is bound.
        QTest::newRow("receive number before carcass number") << 0 << true << 3 << 12 << SkinType::Skinned;
        QTest::newRow("from the start receive number on") << 3 << true << 3 << 12 << SkinType::Skinned;
        QTest::newRow("lowest carcass of the receive number") << 4 << true << 4 << 1 << SkinType::Scalded;
        // A pig carcass is known by receive and carcass number together. Tag P0000000002 binds 40
        // under receive 7, so 40 under receive 6 is still free.
        QTest::newRow("binding under another receive number: untagged") << 5 << true << 6 << 40 << SkinType::Scalded;
        // A search without a result leaves both numbers at 0 and the skin at Missing, and callers
        // have to look at found first.
        QTest::newRow("all tagged from here on") << 7 << false << 0 << 0 << SkinType::Missing;
    }

    void pigSearch()
    {
        loadPigDay();
        QFETCH(int, start);
        const registry::Carcass c = registry::NextUntaggedCarcass(day(Species::Pig), start);
        QTEST(c.found, "found");
        QTEST(c.receiveNo, "receiveNo");
        QTEST(c.carcassNo, "carcassNo");
        QTEST(c.skin, "skin");
    }

    void pigGetMtNo_data()
    {
        QTest::addColumn<int>("receiveNo");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("carcassNo");
        QTest::addColumn<SkinType>("skin");
        QTest::newRow("io_gb 32 and 8000 passed over") << 3 << true << 12 << SkinType::Skinned;
        QTest::newRow("lowest untagged") << 4 << true << 1 << SkinType::Scalded;
        QTest::newRow("binding under another receive number: untagged") << 6 << true << 40 << SkinType::Scalded;
        QTest::newRow("all tagged") << 7 << false << 0 << SkinType::Missing;
        // GetMtNo() stays within the receive number it is given: receive 2 is done, so it finds
        // nothing, although receive 3 still has an untagged carcass that NextUntaggedCarcass()
        // would move on to.
        QTest::newRow("tagged") << 2 << false << 0 << SkinType::Missing;
        QTest::newRow("unknown receive number") << 99 << false << 0 << SkinType::Missing;
    }

    void pigGetMtNo()
    {
        loadPigDay();
        QFETCH(int, receiveNo);
        const registry::Carcass c = registry::GetMtNo(day(Species::Pig), receiveNo);
        QTEST(c.found, "found");
        QTEST(c.carcassNo, "carcassNo");
        QTEST(c.skin, "skin");
        // The receive number is compared only for a hit; the data rows say nothing about its value
        // when nothing was found.
        if (c.found)
            QCOMPARE(c.receiveNo, receiveNo);
    }

    // A binding row that names the day and a receive number but no carcass number (written by
    // something other than a station): the lowest-carcass search of that receive number finds
    // nothing, as its "not in" over the receive number's carcass numbers does with a NULL among
    // them; the next-carcass search, which asks per carcass, is not affected.
    void pigSearchBindingWithoutCarcassNumber()
    {
        loadPigDay();
        Tag t = T(QStringLiteral("P0000000009"), 4, 0);
        // An invalid QVariant is stored as NULL, where the 0 passed to T would be an ordinary
        // number and would not disturb the search.
        t.mt = QVariant();
        load(Species::Pig, {}, {t});
        // In SQL, "1 not in (NULL)" is neither true nor false, so carcass 1 is dropped although no
        // binding names it. The damage is limited to receive 4: the next check still finds 12
        // under receive 3.
        QCOMPARE(registry::GetMtNo(day(Species::Pig), 4).found, false);
        QCOMPARE(registry::GetMtNo(day(Species::Pig), 3).carcassNo, 12);
        const registry::Carcass c = registry::NextUntaggedCarcass(day(Species::Pig), 4);
        QVERIFY(c.found);
        QCOMPARE(c.receiveNo, 4);
        QCOMPARE(c.carcassNo, 1);
    }

    void skinType_data()
    {
        QTest::addColumn<QVariant>("donpi");
        QTest::addColumn<QString>("io");
        QTest::addColumn<QString>("animal");
        QTest::addColumn<int>("lookupRv");
        QTest::addColumn<SkinType>("skin");
        QTest::addColumn<QString>("text");
        const QString pig = QStringLiteral("2");
        QTest::newRow("1 skinned") << QVariant("1") << "00" << pig << 1 << SkinType::Skinned << QStringLiteral("박피");
        QTest::newRow("2 scalded") << QVariant("2") << "00" << pig << 1 << SkinType::Scalded << QStringLiteral("탕박");
        // None and Missing are different answers. None means that the carcass row is there but its
        // code is neither "1" nor "2", as with "9", an empty text or NULL; Missing means that no
        // row qualifies. Both give an empty display text.
        QTest::newRow("other code") << QVariant("9") << "00" << pig << 1 << SkinType::None << QString();
        QTest::newRow("empty code") << QVariant("") << "00" << pig << 1 << SkinType::None << QString();
        QTest::newRow("NULL code") << QVariant() << "00" << pig << 1 << SkinType::None << QString();
        QTest::newRow("missing: io_gb 32") << QVariant("1") << "32" << pig << 1 << SkinType::Missing << QString();
        QTest::newRow("missing: another receive number")
            << QVariant("1") << "00" << pig << 2 << SkinType::Missing << QString();
        QTest::newRow("missing: a cattle row")
            << QVariant("1") << "00" << QStringLiteral("1") << 1 << SkinType::Missing << QString();
    }

    void skinType()
    {
        QFETCH(QVariant, donpi);
        QFETCH(QString, io);
        QFETCH(QString, animal);
        QFETCH(int, lookupRv);
        // The row is carcass 10 under receive 1 in each case, and the lookup asks for carcass 10
        // too. A Missing result therefore comes from io_gb, from another receive number in the
        // lookup or from the species.
        Meat m = MD(1, 10, donpi, io);
        m.animal = animal;
        db->add(m, animal, kDay);
        const SkinType s = registry::GetSkinType(day(Species::Pig), lookupRv, 10);
        QTEST(s, "skin");
        QTEST(registry::SkinTypeText(s), "text");
    }

    void cattleSearch_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("receiveNo");
        QTest::addColumn<int>("carcassNo");
        QTest::addColumn<QString>("breed");
        QTest::addColumn<QString>("sex");
        QTest::addColumn<QString>("breedName");
        QTest::addColumn<QString>("sexName");
        // For cattle the start is a carcass number, not a receive number as for pigs, but the
        // result is still ordered by receive number first.
        QTest::newRow("half-bound carcasses passed over") << 0 << true << 1 << 80 << "11"
                                                          << "1"
                                                          << "한우"
                                                          << "암";
        // 130 and 135 lie under receive 1 and would win over 120 if one bound half left a carcass
        // open. 130 is bound under receive 9 while its aucmeat row says 1, so for cattle the
        // carcass number alone decides whether it is bound.
        QTest::newRow("receive number first: 120 under 3 before 100 under 5") << 90 << true << 3 << 120 << "11"
                                                                              << "1"
                                                                              << "한우"
                                                                              << "암";
        // A code without an entry in the common table must not drop the carcass: 140 is still
        // found, with codes "99" and "9" and empty names.
        QTest::newRow("codes without names") << 121 << true << 4 << 140 << "99"
                                             << "9"
                                             << ""
                                             << "";
        QTest::newRow("binding of another day and cleared binding: untagged") << 141 << true << 6 << 150 << "13"
                                                                              << "3"
                                                                              << "교잡우"
                                                                              << "거세";
        QTest::newRow("nothing left below 8000") << 151 << false << 0 << 0 << ""
                                                 << ""
                                                 << ""
                                                 << "";
    }

    void cattleSearch()
    {
        loadCattleDay();
        QFETCH(int, start);
        const registry::Carcass c = registry::NextUntaggedCarcass(day(Species::Cattle), start);
        QTEST(c.found, "found");
        QTEST(c.receiveNo, "receiveNo");
        QTEST(c.carcassNo, "carcassNo");
        // attributesFound follows found even for carcass 140, whose codes have no names: it tells
        // that the codes were read, not that they could be named.
        QCOMPARE(c.attributesFound, c.found);
        QTEST(c.breedCode, "breed");
        QTEST(c.sexCode, "sex");
        QTEST(c.breedName, "breedName");
        QTEST(c.sexName, "sexName");
    }

    void cattleExistingBinding_data()
    {
        QTest::addColumn<int>("carcassNo");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("receiveNo");
        // The receive number is the one stored with the binding, 9, not the 1 of the aucmeat row.
        // A caller that wants to show or repair the binding needs the stored one.
        QTest::newRow("left half bound, under its binding's receive number") << 130 << true << 9;
        QTest::newRow("right half bound") << 135 << true << 1;
        QTest::newRow("no binding") << 120 << false << 0;
        QTest::newRow("binding of another day only") << 150 << false << 0;
    }

    void cattleExistingBinding()
    {
        loadCattleDay();
        QFETCH(int, carcassNo);
        const registry::ExBinding e = registry::AucTagGetExMtNo(day(Species::Cattle), carcassNo);
        QTEST(e.found, "found");
        QTEST(e.receiveNo, "receiveNo");
        // Without a binding the carcass number comes back as 0 and does not echo the number asked
        // for.
        QCOMPARE(e.carcassNo, e.found ? carcassNo : 0);
    }

    void leftRightCheck_data()
    {
        QTest::addColumn<int>("carcassNo");
        QTest::addColumn<QString>("halves");
        QTest::newRow("left only") << 1 << "1";
        QTest::newRow("right only") << 2 << "2";
        QTest::newRow("both") << 3 << "3";
        // The left half of 7 is bound under receive 1 and the right under 2, and the answer is
        // still both: the check goes by carcass number and disregards the receive number.
        QTest::newRow("both, under two receive numbers") << 7 << "3";
        QTest::newRow("none") << 4 << "4";
        QTest::newRow("another day's binding") << 5 << "4";
        QTest::newRow("a pig binding of the number") << 6 << "4";
    }

    void leftRightCheck()
    {
        // No aucmeat rows are loaded, so the check has to work from the bindings alone. Carcasses
        // 5 and 6 each have a left binding that fails on the day or on the species, and must read
        // as none.
        load(Species::Cattle, {},
             {T("L0000000001", 1, 1, "1"), T("R0000000002", 1, 2, "2"), T("L0000000003", 1, 3, "1"),
              T("R0000000003", 1, 3, "2"), TX(101, kEarlier, "1", "L0000000005", 1, 5, "1"),
              TX(101, kDay, "2", "P0000000006", 1, 6, "1"), T("L0000000007", 1, 7, "1"), T("R0000000007", 2, 7, "2")});
        QFETCH(int, carcassNo);
        // The halves as the database codes them: "1" left only, "2" right only, "3" both, "4" none.
        const auto code = [](registry::TaggedHalves h) {
            switch (h) {
            case registry::TaggedHalves::LeftOnly:
                return QStringLiteral("1");
            case registry::TaggedHalves::RightOnly:
                return QStringLiteral("2");
            case registry::TaggedHalves::Both:
                return QStringLiteral("3");
            case registry::TaggedHalves::None:
                // An enumerator added later without a case of its own would also end at "4" and
                // look like no halves bound.
                break;
            }
            return QStringLiteral("4");
        };
        QTEST(code(registry::LeftRightCheck(day(Species::Cattle), carcassNo)), "halves");
    }

    void getCommon_data()
    {
        // The group: true for the breeds (main_cd "18"), false for the sexes ("12").
        QTest::addColumn<bool>("breed");
        QTest::addColumn<QString>("subCd");
        QTest::addColumn<QString>("name");
        QTest::newRow("breed") << true << "11"
                               << "한우";
        QTest::newRow("sex") << false << "1"
                             << "암";
        // Sub code "1" exists in both groups, as a sex in "12" and with this name in "18". Getting
        // the name stored under "18" shows that the group is part of the lookup.
        QTest::newRow("the group decides") << true << "1"
                                           << "무관";
        QTest::newRow("code missing from its group") << false << "11"
                                                     << "";
        // A NULL name and a missing code both come back as an empty text, so a caller can't tell
        // the two apart.
        QTest::newRow("NULL name") << false << "4"
                                   << "";
    }

    void getCommon()
    {
        db->addCommon("18", "11", QStringLiteral("한우"));
        db->addCommon("12", "1", QStringLiteral("암"));
        db->addCommon("18", "1", QStringLiteral("무관"));
        db->addCommon("12", "4", QVariant());
        db->addCommon("99", "11", QStringLiteral("다른 그룹"));
        QFETCH(bool, breed);
        QFETCH(QString, subCd);
        QTEST(registry::getCommon(breed ? registry::CodeGroup::Breed : registry::CodeGroup::Sex, subCd), "name");
    }

    // --- The register commands' questions -------------------------------------------------

    void carcassBound_data()
    {
        QTest::addColumn<int>("receiveNo");
        QTest::addColumn<int>("carcassNo");
        QTest::addColumn<int>("rows");
        QTest::newRow("bound") << 3 << 12 << 1;
        // For pigs the question takes receive and carcass number together: 12 is bound under 3, so
        // asking for 12 under 4 counts 0.
        QTest::newRow("number bound under another receive number") << 4 << 12 << 0;
        QTest::newRow("bound on another day") << 3 << 13 << 0;
        QTest::newRow("a cattle binding") << 3 << 14 << 0;
        QTest::newRow("another office") << 3 << 15 << 0;
    }

    void carcassBound()
    {
        // Each foreign binding has a carcass number of its own, 13, 14 or 15, under the same
        // receive 3. A row of the table thus tests one condition, and a count of 1 points to the
        // one that was dropped.
        load(Species::Pig, {},
             {T(kNew, 3, 12), TX(101, kEarlier, "2", kOld, 3, 13), TX(101, kDay, "1", kOther, 3, 14), TC(kRight),
              TX(102, kDay, "2", "X0000000001", 3, 15)});
        QFETCH(int, receiveNo);
        QFETCH(int, carcassNo);
        QTEST(registry::CarcassBoundCount(day(Species::Pig), receiveNo, carcassNo), "rows");
    }

    void tagBound_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("rows");
        QTest::newRow("bound on the date") << kNew << 1;
        // The question is asked with the pig day, and the cattle binding still counts. A tag can
        // be in use only once on a date, whatever the species, so the species must not become a
        // condition here.
        QTest::newRow("bound to a cattle half on the date") << kOther << 1;
        QTest::newRow("bound on an earlier day") << kOld << 0;
        // The tag's row is still in the table, but without a date it belongs to no day. The
        // operator is not asked about a tag that is free again.
        QTest::newRow("cleared") << kRight << 0;
        QTest::newRow("another office's") << QStringLiteral("X0000000001") << 0;
        QTest::newRow("unknown") << QStringLiteral("Z0000000001") << 0;
    }

    void tagBound()
    {
        load(Species::Pig, {},
             {T(kNew, 3, 12), TX(101, kEarlier, "2", kOld, 3, 13), TX(101, kDay, "1", kOther, 3, 14, "2"), TC(kRight),
              TX(102, kDay, "2", "X0000000001", 3, 15)});
        QFETCH(QString, tag);
        QTEST(registry::TagBoundCount(day(Species::Pig), tag), "rows");
    }

    void carcassLookup_data()
    {
        QTest::addColumn<int>("carcassNo");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("found") << 120 << 1 << QStringList{"3", "11", "1"};
        QTest::newRow("NULL codes as empty texts") << 123 << 1 << QStringList{"7", "", ""};
        QTest::newRow("io_gb 32") << 121 << 0 << QStringList{};
        QTest::newRow("a pig carcass") << 122 << 0 << QStringList{};
        QTest::newRow("not shipped") << 999 << 0 << QStringList{};
    }

    void carcassLookup()
    {
        // M(7, 123) sets neither kind nor sex. The lookup must still find the carcass, hand over
        // receive number "7" and turn the missing codes into empty texts.
        load(Species::Cattle,
             {MC(3, 120, "11", "1"), MC(4, 121, "12", "2", "32"), MX(101, kDay, "2", 5, 122), M(7, 123)}, {});
        // ResultList is shared outside the lookup, so a marker is put in first; finding it
        // unchanged afterwards proves that the answer travels only in the return value.
        ResultList = QStringList{"untouched"};
        QFETCH(int, carcassNo);
        const std::optional<registry::Shipment> found = registry::CarcassLookup(day(Species::Cattle), carcassNo);
        QTEST(found ? 1 : 0, "rows");
        const QStringList values = found ? QStringList{found->receiveNo, found->kindCd, found->sexCd} : QStringList{};
        QTEST(values, "values");
        QCOMPARE(ResultList, QStringList{"untouched"});  // a lookup hands back what it found, nothing else
    }

    // A question that cannot be asked is an error, never "no rows": a lost connection must not
    // skip the register command's confirmations.
    void failedQuestionThrows_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("question");
        QTest::newRow("carcass test") << "auctag" << 0;
        QTest::newRow("tag test") << "auctag" << 1;
        QTest::newRow("carcass lookup") << "aucmeat" << 2;
    }

    void failedQuestionThrows()
    {
        QFETCH(QString, table);
        QFETCH(int, question);
        load(Species::Pig, {M(3, 12)}, {T(kNew, 3, 12)});
        // With the table gone the statement itself fails, which stands for any database error. The
        // rows loaded before would have given a count of 1 or a shipment, so a swallowed error
        // could not pass as the right answer.
        db->renameTable(table, table + QStringLiteral("_gone"));
        const registry::Day d = day(Species::Pig);
        switch (question) {
        case 0:
            QVERIFY_THROWS_EXCEPTION(DbError, registry::CarcassBoundCount(d, 3, 12));
            break;
        case 1:
            QVERIFY_THROWS_EXCEPTION(DbError, registry::TagBoundCount(d, kNew));
            break;
        default:
            QVERIFY_THROWS_EXCEPTION(DbError, registry::CarcassLookup(d, 12));
            break;
        }
    }

    void officeCodeNotNumber_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("empty") << "";
        // The middle character is a capital letter O, not a zero.
        QTest::newRow("letter") << "1O1";
        QTest::newRow("blank") << " 101";
    }

    void officeCodeNotNumber()
    {
        QFETCH(QString, code);
        load(Species::Pig, {M(3, 12)}, {});
        registry::Day d = day(Species::Pig);
        d.onlineCode = code;
        // The code must be refused before a number is made of it. A conversion that quietly gave 0
        // would ask about office 0 and report an empty day.
        QVERIFY_THROWS_EXCEPTION(ConversionError, registry::GetTotalCnt(d));
        QVERIFY_THROWS_EXCEPTION(ConversionError, registry::GetInputCnt(d));
        QVERIFY_THROWS_EXCEPTION(ConversionError, registry::GetMinMaxRvNo(d));
        QVERIFY_THROWS_EXCEPTION(ConversionError, registry::GetMaxRvNo(d));
        QVERIFY_THROWS_EXCEPTION(ConversionError, registry::NextUntaggedCarcass(d, 0));
        QVERIFY_THROWS_EXCEPTION(ConversionError, registry::TagBoundCount(d, kNew));
    }

    // --- Binding and audit ------------------------------------------------------------------

    void binding_data()
    {
        QTest::addColumn<Species>("species");
        QTest::addColumn<QList<Tag>>("before");
        QTest::addColumn<int>("receiveNo");
        QTest::addColumn<int>("carcassNo");
        QTest::addColumn<QString>("carcassText");
        QTest::addColumn<QString>("side");
        // Pig notes start in lower case, cattle notes with a capital. After "insert" comes the
        // carcass now bound; after "update" comes the carcass the tag was bound to before, or 0 if
        // there was none or it was the same one. Moving a pig tag from 10 to 12 gives "update :
        // 10".
        QTest::addColumn<QString>("logText");
        // Each text is one auctag row: office, tag, date, species code, receive number, carcass
        // number, half. A dash stands for NULL.
        QTest::addColumn<QStringList>("after");
        const auto P = Species::Pig;
        const auto C = Species::Cattle;

        QTest::newRow("pig new tag") << P << QList<Tag>{} << 3 << 12 << ""
                                     << "1"
                                     << "insert : 12" << QStringList{"101 NEW00000001 2024-03-15 2 3 12 1"};
        QTest::newRow("cattle new tag, right half")
            << C << QList<Tag>{} << 3 << 12 << ""
            << "2"
            << "Insert : 12" << QStringList{"101 NEW00000001 2024-03-15 1 3 12 2"};
        // The note takes the text as typed, "012", while the number column gets 12. With an empty
        // text, as in the other rows, the number is used in the note.
        QTest::newRow("pig note names the panel's text")
            << P << QList<Tag>{} << 3 << 12 << "012"
            << "1"
            << "insert : 012" << QStringList{"101 NEW00000001 2024-03-15 2 3 12 1"};
        QTest::newRow("pig carcass from 8000 still bound")
            << P << QList<Tag>{} << 3 << 8001 << ""
            << "1"
            << "insert : 8001" << QStringList{"101 NEW00000001 2024-03-15 2 3 8001 1"};
        QTest::newRow("pig re-binding from another carcass")
            << P << QList<Tag>{T(kNew, 3, 10)} << 3 << 12 << ""
            << "1"
            << "update : 10" << QStringList{"101 NEW00000001 2024-03-15 2 3 12 1"};
        QTest::newRow("cattle re-binding from another carcass")
            << C << QList<Tag>{T(kNew, 2, 10, "2")} << 3 << 12 << ""
            << "1"
            << "Update : 10" << QStringList{"101 NEW00000001 2024-03-15 1 3 12 1"};
        QTest::newRow("pig same tag for its own carcass")
            << P << QList<Tag>{T(kNew, 3, 12)} << 3 << 12 << ""
            << "1"
            << "update : 0" << QStringList{"101 NEW00000001 2024-03-15 2 3 12 1"};
        QTest::newRow("cattle same tag for its own half")
            << C << QList<Tag>{T(kNew, 3, 12, "2")} << 3 << 12 << ""
            << "2"
            << "Update : 0" << QStringList{"101 NEW00000001 2024-03-15 1 3 12 2"};
        // Office and tag identify one row for good, so a tag that comes back on a later day
        // overwrites its old row; carcass 33 of the earlier day survives only in the note.
        QTest::newRow("tag from an earlier day")
            << P << QList<Tag>{TX(101, kEarlier, "2", kNew, 7, 33)} << 3 << 12 << ""
            << "1"
            << "update : 33" << QStringList{"101 NEW00000001 2024-03-15 2 3 12 1"};
        // The tag's row is found without regard to species. It changes from cattle to pig and from
        // right half to left, and no second row appears.
        QTest::newRow("pig binding takes over a cattle tag's row")
            << P << QList<Tag>{TX(101, kDay, "1", kNew, 3, 50, "2")} << 3 << 12 << ""
            << "1"
            << "update : 50" << QStringList{"101 NEW00000001 2024-03-15 2 3 12 1"};
        QTest::newRow("cleared binding taken up again")
            << P << QList<Tag>{TC(kNew)} << 3 << 12 << ""
            << "1"
            << "update : 0" << QStringList{"101 NEW00000001 2024-03-15 2 3 12 1"};
        // Two rows change: NEW is inserted and OLD loses its date, receive and carcass number but
        // keeps species and half. Without the clearing, carcass 12 would have two live tags.
        QTest::newRow("pig new tag clears the carcass's old tag")
            << P << QList<Tag>{T(kOld, 3, 12)} << 3 << 12 << ""
            << "1"
            << "insert : 12" << QStringList{"101 NEW00000001 2024-03-15 2 3 12 1", "101 OLD00000001 - 2 - - 1"};
        QTest::newRow("pig binding under another receive number stays")
            << P << QList<Tag>{T(kOld, 4, 12)} << 3 << 12 << ""
            << "1"
            << "insert : 12"
            << QStringList{"101 NEW00000001 2024-03-15 2 3 12 1", "101 OLD00000001 2024-03-15 2 4 12 1"};
        // For cattle the clearing is limited to the half being bound: OLD on the left is cleared
        // and RGT on the right keeps its binding.
        QTest::newRow("cattle left half again keeps the right half")
            << C << QList<Tag>{T(kOld, 3, 12, "1"), T(kRight, 3, 12, "2")} << 3 << 12 << ""
            << "1"
            << "Insert : 12"
            << QStringList{"101 NEW00000001 2024-03-15 1 3 12 1", "101 OLD00000001 - 1 - - 1",
                           "101 RGT00000001 2024-03-15 1 3 12 2"};
        QTest::newRow("another office's row for the tag is left alone")
            << P << QList<Tag>{TX(102, kDay, "2", kNew, 3, 12)} << 3 << 12 << ""
            << "1"
            << "insert : 12"
            << QStringList{"101 NEW00000001 2024-03-15 2 3 12 1", "102 NEW00000001 2024-03-15 2 3 12 1"};
    }

    void binding()
    {
        QFETCH(Species, species);
        QFETCH(QList<Tag>, before);
        QFETCH(int, receiveNo);
        QFETCH(int, carcassNo);
        QFETCH(QString, carcassText);
        QFETCH(QString, side);
        QFETCH(QString, logText);
        QFETCH(QStringList, after);
        // Only bindings are loaded, no aucmeat rows: Register() binds the numbers it is given and
        // does not depend on a shipment row for them. Checking that is up to the caller.
        load(species, {}, before);

        registry::Binding b = makeBinding(species, receiveNo, carcassNo, kNew, side);
        b.carcassText = carcassText;
        const registry::RegisterResult r = registry::Register(b);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.logText, logText);
        QCOMPARE(db->tagRows(), sorted(after));
        // One audit row per binding, carrying the note.
        const QString lr = species == Species::Pig ? QStringLiteral("1") : side;
        // The first arg() fills both places marked %1, the carcass number and true_mt_no near the
        // end. The last call fills three places at once, so a note is never searched for further
        // markers. The first pig row reads "101 NEW00000001 2024-03-15 12 3 2 1 0042 I I 12 insert
        // : 12".
        QCOMPARE(db->logRows(), QStringList{QStringLiteral("101 NEW00000001 2024-03-15 %1 %2 %3 %4 0042 I I %1 %5")
                                                .arg(carcassNo)
                                                .arg(receiveNo)
                                                .arg(registry::AnimalCode(species), lr, logText)});
    }

    // Every column a binding writes, on a new row and on a re-bound one that held other values;
    // the binding and the audit row each read the server clock.
    void bindingColumns_data()
    {
        QTest::addColumn<Species>("species");
        QTest::addColumn<bool>("rebind");
        QTest::addColumn<QString>("logText");
        QTest::newRow("pig, new tag") << Species::Pig << false << "insert : 12";
        QTest::newRow("pig, re-bound row") << Species::Pig << true << "update : 33";
        QTest::newRow("cattle, new tag") << Species::Cattle << false << "Insert : 12";
        QTest::newRow("cattle, re-bound row") << Species::Cattle << true << "Update : 33";
    }

    void bindingColumns()
    {
        QFETCH(Species, species);
        QFETCH(bool, rebind);
        QFETCH(QString, logText);
        const bool pig = species == Species::Pig;
        if (rebind) {
            // The old row differs from the new binding in every column checked below apart from
            // the office: the other species, the other half, weight 5.5, true_mt_no 999, a filled
            // trans_dt and note. A column that the update forgets keeps its old value and fails
            // its check.
            db->exec(QStringLiteral(
                         "insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, "
                         "weight, trans_dt, trans_gb, oper_dt, oper_nm, input_gb, true_mt_no, err_text) values "
                         "(101, :tag, :ymd, :ancd, 7, 33, :lr, 5.5, :dt, '9', :dt, 'old', 'X', 999, 'old note')"),
                     {{QStringLiteral("tag"), kNew},
                      {QStringLiteral("ymd"), kEarlier},
                      {QStringLiteral("ancd"), pig ? QStringLiteral("1") : QStringLiteral("2")},
                      {QStringLiteral("lr"), pig ? QStringLiteral("2") : QStringLiteral("1")},
                      {QStringLiteral("dt"), QDateTime(QDate(2020, 1, 1), QTime(0, 0))}});
        }
        // Each read moves this clock on by 60 seconds. The binding must show 60 and the audit row
        // 120, which proves two separate reads in that order; one shared time would give both the
        // same value.
        db->useTickingClock();

        // A pig binding is always the left half, whatever side it is handed.
        const registry::RegisterResult r = registry::Register(makeBinding(species, 3, 12, kNew, QStringLiteral("2")));
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.logText, logText);

        SqlQuery t(db->dm().Database(),
                   QStringLiteral(
                       "select online_cd, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, weight, trans_dt, trans_gb, "
                       "oper_dt, oper_nm, input_gb, true_mt_no, err_text from auctag where tag_no = :tag"));
        t.bindText(QStringLiteral("tag"), kNew);
        t.exec();
        QVERIFY(t.next());
        QCOMPARE(t.intValue("online_cd"), 101);
        QCOMPARE(t.text("kill_ymd"), kDay);
        QCOMPARE(t.text("animal_cd"), registry::AnimalCode(species));
        QCOMPARE(t.intValue("receive_no"), 3);
        QCOMPARE(t.intValue("mt_no"), 12);
        QCOMPARE(t.text("lr_gb"), pig ? QStringLiteral("1") : QStringLiteral("2"));
        QCOMPARE(t.value("weight").toDouble(), 0.0);
        // A re-bound row must lose its old transfer time, with trans_gb back at "0". The same goes
        // for err_text further down, since the note belongs in the audit row and not in the
        // binding.
        QVERIFY(t.value("trans_dt").isNull());
        QCOMPARE(t.text("trans_gb"), QStringLiteral("0"));
        QCOMPARE(RegDb::toTime(t.value("oper_dt")), RegDb::Clock0().addSecs(60));
        QCOMPARE(t.text("oper_nm"), kOperName);
        QCOMPARE(t.text("input_gb"), QStringLiteral("I"));
        QCOMPARE(t.intValue("true_mt_no"), 12);
        QVERIFY(t.value("err_text").isNull());
        // One row per tag: a re-binding that inserted instead of updating would show up here as a
        // second one.
        QVERIFY(!t.next());

        SqlQuery a(db->dm().Database(),
                   QStringLiteral(
                       "select online_cd, tag_no, trans_dt, kill_ymd, mt_no, receive_no, animal_cd, lr_gb, oper_id, "
                       "input_gb, log_gb, true_mt_no, err_text from auclogtag"));
        a.exec();
        QVERIFY(a.next());
        QCOMPARE(a.intValue("online_cd"), 101);
        QCOMPARE(a.text("tag_no"), kNew);
        QCOMPARE(RegDb::toTime(a.value("trans_dt")), RegDb::Clock0().addSecs(120));
        QCOMPARE(a.text("kill_ymd"), kDay);
        QCOMPARE(a.intValue("mt_no"), 12);
        QCOMPARE(a.intValue("receive_no"), 3);
        QCOMPARE(a.text("animal_cd"), registry::AnimalCode(species));
        QCOMPARE(a.text("lr_gb"), pig ? QStringLiteral("1") : QStringLiteral("2"));
        QCOMPARE(a.text("oper_id"), kOperId);
        QCOMPARE(a.text("input_gb"), QStringLiteral("I"));
        QCOMPARE(a.text("log_gb"), QStringLiteral("I"));
        QCOMPARE(a.intValue("true_mt_no"), 12);
        QCOMPARE(a.text("err_text"), logText);
        QVERIFY(!a.next());
    }

    // --- A registration is one transaction --------------------------------------------------

    void atomicity_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("audit insert fails") << "audit table" << Outcome::DatabaseError << "auclogtag";
        QTest::newRow("server clock fails at the binding")
            << "first clock read" << Outcome::DatabaseError << "clock down";
        QTest::newRow("server clock fails at the audit row")
            << "second clock read" << Outcome::DatabaseError << "clock down";
        // A failed conversion is not a database error and gets its own outcome, yet it must undo
        // the work just the same. The quoted code in the message keeps the leading blank visible.
        QTest::newRow("office code fails to convert after the clearing")
            << "office code" << Outcome::OtherError << "' 101'";
    }

    void atomicity()
    {
        QFETCH(QString, failure);
        // NEW is bound to carcass 20 and OLD to 12: registering NEW for 12 clears OLD, then
        // re-binds NEW, then writes the audit row.
        load(Species::Pig, {}, {T(kOld, 3, 12), T(kNew, 3, 20)});
        const QStringList before = db->tagRows();
        registry::Binding b = makeBinding(Species::Pig, 3, 12, kNew);

        // The failures strike at different steps. The first clock read and the office code fail
        // after OLD has been cleared, the second clock read and the missing audit table after NEW
        // has been re-bound as well, so there is more to undo each time.
        if (failure == u"audit table")
            db->renameTable(QStringLiteral("auclogtag"), QStringLiteral("auclogtag_off"));
        else if (failure == u"first clock read")
            db->useTickingClock(1);
        else if (failure == u"second clock read")
            db->useTickingClock(2);
        else
            b.day.onlineCode = QStringLiteral(" 101");  // the clearing binds it as text and matches

        const registry::RegisterResult r = registry::Register(b);
        QTEST(r.outcome, "outcome");
        QFETCH(QString, errorPart);
        QVERIFY2(r.error.contains(errorPart), qPrintable(r.error));
        // A failed registration hands back no note, so a caller can't show one for a binding that
        // was rolled back.
        QVERIFY(r.logText.isEmpty());
        QVERIFY(!db->dm().InTransaction());

        // The table must be back in place before logRows() can read it, and the clock must work
        // again for the second registration.
        if (failure == u"audit table")
            db->renameTable(QStringLiteral("auclogtag_off"), QStringLiteral("auclogtag"));
        else
            db->useRealClock();
        // Equal rows mean that the clearing of OLD was undone too. Otherwise carcass 12 would
        // stand without a tag after a registration that reported an error.
        QCOMPARE(db->tagRows(), before);
        QCOMPARE(db->logRows(), QStringList{});

        // The connection carries on: the same registration now goes through.
        b.day.onlineCode = kOffice;
        const registry::RegisterResult again = registry::Register(b);
        QVERIFY2(again.ok(), qPrintable(again.error));
        // 20 is the carcass NEW had before the failed attempt. A leftover of that attempt would
        // make the note "update : 0", since NEW would already be on 12.
        QCOMPARE(again.logText, QStringLiteral("update : 20"));
        QCOMPARE(db->tagRows(), sorted({"101 NEW00000001 2024-03-15 2 3 12 1", "101 OLD00000001 - 2 - - 1"}));
        QCOMPARE(db->logRows().size(), 1);
    }

    // Two stations start from the same next untagged carcass with different tags. Station A
    // commits first; station B's check had found the carcass (half) free. B writes nothing and
    // learns that it lost: before its transaction (A committed before B started: B finds A's
    // binding where it expected none) or inside it (both in flight: the key on live bindings
    // refuses B's row once A commits; PostgreSQL only, where B waits on A's row).
    void liveBindingRace_data()
    {
        QTest::addColumn<Species>("species");
        QTest::addColumn<bool>("concurrent");
        QTest::newRow("pig, A committed before B's transaction") << Species::Pig << false;
        QTest::newRow("cattle half, A committed before B's transaction") << Species::Cattle << false;
        QTest::newRow("pig, both transactions in flight") << Species::Pig << true;
        QTest::newRow("cattle half, both transactions in flight") << Species::Cattle << true;
    }
    void liveBindingRace()
    {
        QFETCH(Species, species);
        QFETCH(bool, concurrent);
        if (concurrent && CurrentBackend() != Backend::Postgres)
            QSKIP("needs concurrent transactions with row locks (PostgreSQL runs)");
        const QString side = species == Species::Cattle ? QStringLiteral("2") : QStringLiteral("1");
        // Carcass 11 is the one both stations want. No binding exists yet, so whatever tagRows()
        // shows at the end was written by the two stations.
        load(species, {M(3, 11), M(3, 12)}, {});
        const QString an = species == Species::Pig ? QStringLiteral("2") : QStringLiteral("1");
        const QString bindingA = QStringLiteral("101 %1 2024-03-15 %2 3 11 %3").arg(kNew, an, side);

        TDm_Grd* stationB = &db->dm();
        registry::Binding bB = makeBinding(species, 3, 11, kOld, side);
        bB.expectFree = true;  // B's check found the carcass (half) free
        registry::RegisterResult rB;
        if (!concurrent) {
            std::unique_ptr<TDm_Grd> a = db->Connect(QStringLiteral("auc-station-a"));
            // Registry functions take their connection from Dm_Grd, so this makes station A the
            // one that registers. It has to be set back before the first check below: a failing
            // check returns at once and destroys the connection, and Dm_Grd would keep pointing at
            // it.
            Dm_Grd = a.get();
            const registry::RegisterResult rA = registry::Register(makeBinding(species, 3, 11, kNew, side));
            Dm_Grd = stationB;
            QVERIFY2(rA.ok(), qPrintable(rA.error));
            rB = registry::Register(bB);
        } else {
            const QString failure = raceAgainstStationA(
                [&] {
                    const registry::Binding bA = makeBinding(species, 3, 11, kNew, side);
                    // Station A takes the steps of a registration one by one, in Register()'s
                    // order: clear, bind, audit. Calling Register() instead would finish the whole
                    // transaction before B could meet it in flight.
                    registry::ClearExistingBinding(bA);
                    registry::InsertAucLogTag(bA, registry::InsertAucTag(bA));
                },
                [&] { rB = registry::Register(bB); });
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            // The name of the key shows that the database refused B's row. In the other case B is
            // stopped earlier, by expectFree, and no such text is asked for.
            QVERIFY2(rB.error.contains(QStringLiteral("auctag_live")), qPrintable(rB.error));
        }
        QCOMPARE(Dm_Grd, stationB);
        // Both ways of losing must end in the same outcome, so a caller needs only one branch for
        // a carcass that another station took.
        QCOMPARE(rB.outcome, Outcome::TakenElsewhere);
        QVERIFY(!stationB->InTransaction());
        // A's row alone: B's tag left no row behind, not even a cleared one, and the single audit
        // row is A's.
        QCOMPARE(db->tagRows(), QStringList{bindingA});
        QCOMPARE(db->logRows().size(), 1);

        // Registering the half again on purpose (the operator's repair) still re-binds it.
        bB.expectFree = false;
        // With expectFree off, A's binding is no longer a reason to refuse: Register() clears it
        // and binds B's tag, which adds the second audit row.
        const registry::RegisterResult repair = registry::Register(bB);
        QVERIFY2(repair.ok(), qPrintable(repair.error));
        QCOMPARE(db->logRows().size(), 2);
    }

    // The key on live bindings itself: a second live row for one carcass half is refused,
    // whatever writes it; cleared rows and the other half never conflict.
    void liveBindingKey()
    {
        load(Species::Cattle, {M(3, 11)}, {});
        // Plain SQL goes round the registry's own checks, so what refuses the last insert can only
        // be the key in the database.
        db->exec(QStringLiteral("insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, receive_no, mt_no, lr_gb) "
                                "values (101, 'A0000000001', '2024-03-15', '1', 3, 11, '1')"));
        // The other half, and cleared rows, are fine.
        db->exec(QStringLiteral("insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, receive_no, mt_no, lr_gb) "
                                "values (101, 'A0000000002', '2024-03-15', '1', 3, 11, '2')"));
        // Two cleared rows share office, species and half and have NULL in the rest. NULLs don't
        // equal each other in a unique key, so any number of cleared tags can stand side by side.
        db->exec(QStringLiteral("insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, receive_no, mt_no, lr_gb) "
                                "values (101, 'A0000000003', null, '1', null, null, '1')"));
        db->exec(QStringLiteral("insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, receive_no, mt_no, lr_gb) "
                                "values (101, 'A0000000004', null, '1', null, null, '1')"));
        try {
            db->exec(
                QStringLiteral("insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, receive_no, mt_no, lr_gb) "
                               "values (101, 'A0000000005', '2024-03-15', '1', 3, 11, '1')"));
            QFAIL("a second live binding of the left half was written");
        } catch (const DbError& e) {
            // The conflict is recognised from the error text. SQLite and PostgreSQL word such a
            // refusal differently, so this has to hold on both; if it fails, a lost race could no
            // longer be told from an ordinary database error.
            QVERIFY2(registry::IsLiveBindingConflict(e.text()), qPrintable(e.text()));
        }
    }

    // Two stations read the same new tag at the same moment: both look the tag up and find
    // nothing, both insert. The key on office and tag lets one row in; the other station's
    // insert fails once the first commits, and its registration rolls back.
    void concurrentNewTag()
    {
        if (CurrentBackend() != Backend::Postgres)
            QSKIP("needs a server with row locks and concurrent transactions (PostgreSQL run)");
        load(Species::Pig, {M(3, 11), M(3, 12)}, {});

        TDm_Grd* stationB = &db->dm();
        QString logA;
        registry::RegisterResult rB;
        const QString workerFailure = raceAgainstStationA(
            [&] {
                const registry::Binding bA = makeBinding(Species::Pig, 3, 11, kNew);
                registry::ClearExistingBinding(bA);
                // The note says whether the tag was inserted or updated, and only InsertAucTag()
                // knows that, so it has to run before the audit row that carries the note.
                logA = registry::InsertAucTag(bA);
                registry::InsertAucLogTag(bA, logA);
            },
            [&] {
                // B must work on the test's own connection while A uses another. On a shared one
                // both would sit in the same transaction and there would be no race.
                QCOMPARE(Dm_Grd, stationB);
                rB = registry::Register(makeBinding(Species::Pig, 3, 12, kNew));
            });
        QVERIFY2(workerFailure.isEmpty(), qPrintable(workerFailure));
        QCOMPARE(logA, QStringLiteral("insert : 11"));
        // The stations want different carcasses, 11 and 12, and collide only on the tag. So it is
        // the key on office and tag that refuses B, and the outcome is a plain database error, not
        // TakenElsewhere.
        QCOMPARE(rB.outcome, Outcome::DatabaseError);
        QVERIFY2(rB.error.contains(QStringLiteral("auctag_tag")), qPrintable(rB.error));
        QVERIFY(!stationB->InTransaction());
        QCOMPARE(db->tagRows(), QStringList{"101 NEW00000001 2024-03-15 2 3 11 1"});
        QCOMPARE(db->logRows().size(), 1);

        // B's connection carries on: registering again now re-binds A's row.
        const registry::RegisterResult retry = registry::Register(makeBinding(Species::Pig, 3, 12, kNew));
        QVERIFY2(retry.ok(), qPrintable(retry.error));
        // Now the tag lookup finds A's row, so the note is an update that names A's carcass 11.
        // The tag moves to 12, and 11 is left without a binding.
        QCOMPARE(retry.logText, QStringLiteral("update : 11"));
        QCOMPARE(db->tagRows(), QStringList{"101 NEW00000001 2024-03-15 2 3 12 1"});
    }
};

int main(int argc, char** argv)
{
    // Takes the backend choice out of the command line first; QTest gets only the remaining
    // arguments, as it stops at options it does not know.
    const QStringList args = TakeBackendArgs(argc, argv);
    // Qt's database drivers are plugins and need an application object, so it must exist before
    // the first RegDb opens a connection.
    QCoreApplication app(argc, argv);
    TestRegistry t;
    return QTest::qExec(&t, args);
}

#include "tst_registry.moc"
