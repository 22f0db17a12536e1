// Two stations never bind one carcass half twice: the registration locks the carcass before
// its checks, so on a server without the key on live bindings the second station waits for
// the first and then finds its binding. And a tag the server holds in several rows (no key on
// the tag there) is registered like any other: re-bound once, its other rows cleared.
#include "config/Errors.h"
#include "db/Sql.h"
#include "registry/Registry.h"
#include "tests/registry/RegDb.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <functional>
#include <stdexcept>

using registry::Species;
using Outcome = registry::RegisterResult::Outcome;

Q_DECLARE_METATYPE(registry::Species)
Q_DECLARE_METATYPE(QList<Tag>)

namespace {

const QString kDay = QStringLiteral("2024-03-15");
const QString kEarlier = QStringLiteral("2024-03-14");
const QString kTagA = QStringLiteral("AAA00000001");
const QString kTagB = QStringLiteral("BBB00000001");
const QString kTagX = QStringLiteral("XXX00000001");

QString an(Species s)
{
    return s == Species::Pig ? QStringLiteral("2") : QStringLiteral("1");
}

registry::Binding binding(Species s, int rv, int mt, const QString& tag, const QString& side = QStringLiteral("1"))
{
    registry::Binding b;
    b.day = registry::Day{QStringLiteral("101"), kDay, s};
    b.receiveNo = rv;
    b.carcassNo = mt;
    b.tagNo = tag;
    b.side = side == u"2" ? registry::Half::Right : registry::Half::Left;
    b.operName = QStringLiteral("김영희");
    b.operId = QStringLiteral("0042");
    return b;
}

Tag bound(const QString& tag, const QString& ymd, int rv, int mt, const QString& lr = QStringLiteral("1"))
{
    Tag t;
    t.tag = tag;
    t.ymd = ymd;
    t.rv = rv;
    t.mt = mt;
    t.lr = lr;
    return t;
}

Tag cleared(const QString& tag, const QString& lr = QStringLiteral("1"))
{
    Tag t;
    t.tag = tag;
    t.lr = lr;
    return t;
}

}  // namespace

class TestCarcassLock : public QObject {
    Q_OBJECT

    std::unique_ptr<RegDb> db;

    QString race(const std::function<void()>& a, const std::function<void()>& b)
    {
        return RaceAgainstStationA(*db, a, b);
    }

    int liveBindings(Species s, int rv, int mt, const QString& lr)
    {
        return VariantToInt(db->scalar(QStringLiteral("select count(*) from auctag where online_cd = 101 and "
                                                      "kill_ymd = :ymd and animal_cd = :an and receive_no = :rv "
                                                      "and mt_no = :mt and lr_gb = :lr"),
                                       {{QStringLiteral("ymd"), kDay},
                                        {QStringLiteral("an"), an(s)},
                                        {QStringLiteral("rv"), rv},
                                        {QStringLiteral("mt"), mt},
                                        {QStringLiteral("lr"), lr}}));
    }

    // As the market's server may stand: without one of the keys (a statement of no parameters,
    // which Qt's PostgreSQL driver runs unprepared).
    void dropIndex(const QString& name)
    {
        QSqlQuery q(db->dm().Database());
        QVERIFY2(q.exec(QStringLiteral("drop index ") + name), qPrintable(q.lastError().text()));
    }

    void addMeat(Species s, int rv, int mt)
    {
        Meat m;
        m.rv = rv;
        m.mt = mt;
        db->add(m, an(s), kDay);
    }

private slots:
    void initTestCase()
    {
        if (ClusterMissing())
            QSKIP(NoClusterText);
        RegDb::InitProcess();
    }
    void cleanupTestCase() { RegDb::CleanupProcess(); }
    void init() { db = std::make_unique<RegDb>(); }
    void cleanup()
    {
        db.reset();
    }

    // Both stations found the half free and start registering it with different tags, on a
    // server without the key on live bindings. Station A has taken its lock and written its
    // binding, uncommitted, when station B's registration starts: B waits on A's lock, and once
    // A commits B finds A's binding. B, whose check had found the half free, writes nothing
    // (a lost race); B on purpose (the operator said yes to "already registered") clears A's
    // binding and writes its own. One live binding either way, never two.
    void raceForOneHalf_data()
    {
        QTest::addColumn<Species>("species");
        QTest::addColumn<bool>("expectFree");
        QTest::newRow("pig, B expected the carcass free") << Species::Pig << true;
        QTest::newRow("pig, B registers it again on purpose") << Species::Pig << false;
        QTest::newRow("cattle right half, B expected it free") << Species::Cattle << true;
        QTest::newRow("cattle right half, B registers it again on purpose") << Species::Cattle << false;
    }
    void raceForOneHalf()
    {
        if (CurrentBackend() != Backend::Postgres)
            QSKIP("the embedded database's transactions hold its write lock from the start");
        QFETCH(Species, species);
        QFETCH(bool, expectFree);
        const QString side = species == Species::Cattle ? QStringLiteral("2") : QStringLiteral("1");
        dropIndex(QStringLiteral("auctag_live"));
        addMeat(species, 3, 11);
        addMeat(species, 3, 12);

        registry::Binding bB = binding(species, 3, 11, kTagB, side);
        bB.expectFree = expectFree;
        registry::RegisterResult rB;
        const QString failure = race(
            [&] {
                const registry::Binding bA = binding(species, 3, 11, kTagA, side);
                registry::LockCarcass(bA);
                registry::ClearExistingBinding(bA);
                registry::InsertAucLogTag(bA, registry::InsertAucTag(bA));
            },
            [&] { rB = registry::Register(bB); });
        QCOMPARE(liveBindings(species, 3, 11, side), 1);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(!db->dm().InTransaction());
        const QString rowA = QStringLiteral("101 %1 %2 %3 3 11 %4").arg(kTagA, kDay, an(species), side);
        const QString rowB = QStringLiteral("101 %1 %2 %3 3 11 %4").arg(kTagB, kDay, an(species), side);
        if (expectFree) {
            QCOMPARE(rB.outcome, Outcome::TakenElsewhere);
            QCOMPARE(db->tagRows(), QStringList{rowA});
            QCOMPARE(db->logRows().size(), 1);
        } else {
            QVERIFY2(rB.ok(), qPrintable(rB.error));
            QStringList expected{QStringLiteral("101 %1 - %2 - - %3").arg(kTagA, an(species), side), rowB};
            expected.sort();
            QCOMPARE(db->tagRows(), expected);
            QCOMPARE(db->logRows().size(), 2);
        }
    }

    // The same while the first station catches up on what it registered offline: its
    // registrations go through the same call, so the second one waits on its lock too.
    void raceBetweenTwoRegistrations()
    {
        if (CurrentBackend() != Backend::Postgres)
            QSKIP("the embedded database's transactions hold its write lock from the start");
        dropIndex(QStringLiteral("auctag_live"));
        addMeat(Species::Pig, 3, 11);
        registry::Binding bB = binding(Species::Pig, 3, 11, kTagB);
        bB.expectFree = true;
        registry::RegisterResult rB;
        const QString failure = race(
            [&] {
                // Station A's registration up to its commit: lock, check, write.
                const registry::Binding bA = binding(Species::Pig, 3, 11, kTagA);
                registry::LockCarcass(bA);
                if (registry::IsBound(bA))
                    throw std::runtime_error("station A found the carcass bound");
                registry::InsertAucLogTag(bA, registry::InsertAucTag(bA));
            },
            [&] { rB = registry::Register(bB); });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(rB.outcome, Outcome::TakenElsewhere);
        QCOMPARE(liveBindings(Species::Pig, 3, 11, QStringLiteral("1")), 1);
    }

    // A server without the key on the tag may hold a tag in several rows. Registering it binds
    // one of them (a live one first, the latest day first: the note names its carcass) and
    // clears the others' bindings, so the tag is bound once; it is never refused.
    void tagWithSeveralRows_data()
    {
        QTest::addColumn<Species>("species");
        QTest::addColumn<QList<Tag>>("rows");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QStringList>("after");
        const QString x = kTagX;
        QTest::newRow("pig: an earlier day's binding and a cleared row")
            << Species::Pig << QList<Tag>{bound(x, kEarlier, 7, 50), cleared(x)} << "update : 50"
            << QStringList{"101 XXX00000001 - 2 - - 1", "101 XXX00000001 2024-03-15 2 3 12 1"};
        QTest::newRow("pig: two cleared rows")
            << Species::Pig << QList<Tag>{cleared(x), cleared(x)} << "update : 0"
            << QStringList{"101 XXX00000001 - 2 - - 1", "101 XXX00000001 2024-03-15 2 3 12 1"};
        QTest::newRow("pig: bound today elsewhere and on an earlier day")
            << Species::Pig << QList<Tag>{bound(x, kEarlier, 7, 50), bound(x, kDay, 3, 14)} << "update : 14"
            << QStringList{"101 XXX00000001 - 2 - - 1", "101 XXX00000001 2024-03-15 2 3 12 1"};
        QTest::newRow("cattle: an earlier day's left half and a cleared right")
            << Species::Cattle << QList<Tag>{bound(x, kEarlier, 7, 50), cleared(x, QStringLiteral("2"))}
            << "Update : 50" << QStringList{"101 XXX00000001 - 1 - - 2", "101 XXX00000001 2024-03-15 1 3 12 2"};
    }
    void tagWithSeveralRows()
    {
        QFETCH(Species, species);
        QFETCH(QList<Tag>, rows);
        QFETCH(QString, note);
        QFETCH(QStringList, after);
        dropIndex(QStringLiteral("auctag_tag"));
        addMeat(species, 3, 12);
        for (const Tag& t : rows)
            db->add(t, an(species));
        const QString side = species == Species::Cattle ? QStringLiteral("2") : QStringLiteral("1");
        const registry::RegisterResult r = registry::Register(binding(species, 3, 12, kTagX, side));
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.logText, note);
        after.sort();
        QCOMPARE(db->tagRows(), after);
        QCOMPARE(db->logRows().size(), 1);

        // And again, to another carcass: still one binding of the tag.
        addMeat(species, 3, 13);
        const registry::RegisterResult again = registry::Register(binding(species, 3, 13, kTagX, side));
        QVERIFY2(again.ok(), qPrintable(again.error));
        QCOMPARE(again.logText, species == Species::Pig ? QStringLiteral("update : 12") : QStringLiteral("Update : 12"));
        QCOMPARE(VariantToInt(db->scalar(QStringLiteral("select count(*) from auctag where tag_no = :t and kill_ymd is not null"),
                                         {{QStringLiteral("t"), kTagX}})),
                 1);
    }
};

int main(int argc, char** argv)
{
    const QStringList args = TakeBackendArgs(argc, argv);
    QCoreApplication app(argc, argv);
    TestCarcassLock t;
    return QTest::qExec(&t, args);
}

#include "tst_carcass_lock.moc"
