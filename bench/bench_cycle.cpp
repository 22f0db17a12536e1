// The register cycles of the two tagging screens on a database with years of history, as the
// screens make them through the registry, timed per cycle, with the work they put on the
// wire; and the database time of opening a screen. Every figure is also given as a ratio to
// the wire time of the station's answers for one tag: 5 frames of 6 bytes at 9600 bit/s,
// 31.25 ms.
//
//   bench_cycle [--days N] [--pig-cycles N] [--cattle-cycles N] [--openings N] [--work DIR]
//               [--drops N] [--drop-timeout S] [--delays LIST]
//
// --delays 0,5,20 (ms per packet, each way, through the relay): instead of the usual roads, the
// register cycles by statements and in one batch per registration (RegisterWithGuards) on
// QODBC + psqlODBC and QPSQL at each delay, with their round trips and p50, and the cost per
// millisecond of delay fitted to them; the embedded database's cycles by both roads beside them.
//
// Generates the history with SQL in an embedded database file (and, when the private
// PostgreSQL cluster's variables TAGSTATION_TEST_PG_* are set, the same rows there), then
// runs every road it can: embedded SQLite; PostgreSQL through QODBC + psqlODBC and through
// QPSQL on loopback; and the same two through a relay that holds each packet for 1 ms.
// scripts/bench.sh starts the cluster and runs it.
//
// Then the line goes quiet: on each server road a relay that freezes (nothing passes, nothing is
// reset), on the embedded file another program's write lock; a pig registration is timed until
// it fails, with the installation file's timeout set to S seconds (goal: S + at most 2 s), and
// after the line comes back the same registration must be written.
#include "db/DbThread.h"
#include "tagging/Offline.h"
#include "tools/relay/Relay.h"
#include "config/Errors.h"
#include "db/Dm_F.h"
#include "db/Schema.h"
#include "db/Sql.h"
#include "registry/Registry.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using registry::Species;

namespace {

constexpr double kWireMs = 31.25;  // 5 answers x 6 bytes x 10 bits / 9600 bit/s
constexpr int kPigsPerDay = 1200;
constexpr int kPigsPerReceive = 12;
constexpr int kCattlePerDay = 152;
constexpr int kCattlePerReceive = 4;
const QString kOffice = QStringLiteral("101");
const QString kFirstDay = QStringLiteral("2021-01-04");

struct Options {
    int days = 1250;
    int pigCycles = 200;
    int cattleCycles = 60;
    int openings = 15;
    int copyReads = 30;
    int drops = 5;
    int dropTimeout = 2;  // seconds
    std::vector<int> delays;  // ms per packet each way: the delay sweep instead of the usual roads
    QString work = QDir::temp().filePath(QStringLiteral("tagstation-bench"));
};

QString today(const Options& o)
{
    return QDate::fromString(kFirstDay, Qt::ISODate).addDays(o.days - 1).toString(Qt::ISODate);
}

void run(QSqlDatabase db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw std::runtime_error(("generation failed: " + q.lastError().text() + "\n" + sql).toStdString());
}

// --- The history, generated with SQL ------------------------------------------------------------

// Each day: 1,200 pigs under receive numbers of 12, every 101st outside the day's work (io_gb
// 32), skin types 1 and 2; 152 cattle under receive numbers of 4 with breeds and sexes. Every
// day but the last is fully tagged (pig: one binding; cattle: left and right), each binding
// with its audit row; the last day is "today", untagged.
struct Dialect {
    QString day;     // expression for the date text of day number d.i
    QString tagNo;   // expression for a unique 11-character tag from a prefix and a row number
    QString seq;     // a from-clause item "seq d" giving d.i = 0..n-1 (%1 = n)
    QString operDt;  // expression for the binding time from kill_ymd
};

Dialect sqliteDialect()
{
    return {QStringLiteral("date('%1', '+' || d.i || ' days')").arg(kFirstDay),
            QStringLiteral("%1 || substr('0000000000' || %2, -10)"), QStringLiteral("(select i from seq where i < %1)"),
            QStringLiteral("kill_ymd || ' 08:00:00'")};
}

Dialect pgDialect()
{
    return {QStringLiteral("to_char(date '%1' + d.i, 'YYYY-MM-DD')").arg(kFirstDay),
            QStringLiteral("%1 || lpad((%2)::text, 10, '0')"),
            QStringLiteral("(select generate_series(0, %1 - 1) as i)"),
            QStringLiteral("(kill_ymd || ' 08:00:00')::timestamp")};
}

void generate(QSqlDatabase db, const Dialect& x, const Options& o, bool sqlite)
{
    const QString last = today(o);
    if (sqlite)
        run(db, QStringLiteral("create temp table seq as with recursive c(i) as (select 0 union all "
                               "select i + 1 from c where i < %1) select i from c")
                    .arg(std::max(o.days, kPigsPerDay)));
    const QString days = x.seq.arg(o.days);
    run(db, QStringLiteral("insert into aucmeat (online_cd, kill_ymd, animal_cd, receive_no, mt_no, io_gb, donpi) "
                           "select %1, %2, '2', 1 + k.i / %3, k.i + 1, "
                           "case when k.i % 101 = 100 then '32' else '00' end, "
                           "case when k.i % 3 = 2 then '2' else '1' end "
                           "from %4 d, %5 k")
                .arg(kOffice, x.day)
                .arg(kPigsPerReceive)
                .arg(days + QStringLiteral(" "), x.seq.arg(kPigsPerDay) + QStringLiteral(" ")));
    run(db, QStringLiteral(
                "insert into aucmeat (online_cd, kill_ymd, animal_cd, receive_no, mt_no, io_gb, kind_cd, sex_cd) "
                "select %1, %2, '1', 1 + k.i / %3, k.i + 1, '00', "
                "case k.i % 3 when 0 then '11' when 1 then '12' else '13' end, "
                "case k.i % 4 when 0 then '1' when 1 then '2' when 2 then '3' else '4' end "
                "from %4 d, %5 k")
                .arg(kOffice, x.day)
                .arg(kCattlePerReceive)
                .arg(days + QStringLiteral(" "), x.seq.arg(kCattlePerDay) + QStringLiteral(" ")));
    const QString rowNo = sqlite ? QStringLiteral("rowid") : QStringLiteral("row_number() over ()");
    const QString tagCols = QStringLiteral(
        "(online_cd, tag_no, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, weight, trans_gb, oper_dt, oper_nm, "
        "input_gb, true_mt_no)");
    auto bindings = [&](const QString& prefix, const QString& animal, const QString& lr) {
        run(db, QStringLiteral("insert into auctag %1 select online_cd, %2, kill_ymd, animal_cd, receive_no, mt_no, "
                               "'%3', 0, '0', %4, 'bench', 'I', mt_no from aucmeat "
                               "where animal_cd = '%5' and kill_ymd < '%6'")
                    .arg(tagCols, x.tagNo.arg(QStringLiteral("'%1'").arg(prefix), rowNo), lr, x.operDt, animal, last));
    };
    bindings(QStringLiteral("P"), QStringLiteral("2"), QStringLiteral("1"));
    bindings(QStringLiteral("L"), QStringLiteral("1"), QStringLiteral("1"));
    bindings(QStringLiteral("R"), QStringLiteral("1"), QStringLiteral("2"));
    run(db,
        QStringLiteral("insert into auclogtag (online_cd, tag_no, trans_dt, kill_ymd, mt_no, receive_no, animal_cd, "
                       "lr_gb, oper_id, input_gb, log_gb, true_mt_no, err_text) "
                       "select online_cd, tag_no, oper_dt, kill_ymd, mt_no, receive_no, animal_cd, lr_gb, '0001', "
                       "'I', 'I', true_mt_no, 'insert : ' || mt_no from auctag"));
    run(db, QStringLiteral("insert into auccommon (main_cd, sub_cd, desc1) values "
                           "('18', '11', '한우'), ('18', '12', '육우'), ('18', '13', '교잡우'), "
                           "('12', '1', '암'), ('12', '2', '수'), ('12', '3', '거세'), ('12', '4', '미경산')"));
    run(db, QStringLiteral("analyze"));
}

qint64 count(QSqlDatabase db, const QString& table)
{
    QSqlQuery q(db);
    q.exec(QStringLiteral("select count(*) from %1").arg(table));
    return q.next() ? q.value(0).toLongLong() : -1;
}

// --- Figures -------------------------------------------------------------------------------------

struct Series {
    std::vector<double> ms;
    std::vector<double> statements;  // statement-layer work per cycle
    std::vector<double> turns;       // round trips seen on the wire (relay roads)
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

struct RoadResult {
    QString name;
    bool offline = false;
    Series pig, cattle, openPig, openCattle, openPigWarm, openCattleWarm;
    // Offline road: the day's copy read again (the database thread's part) and put in place
    // (the screen thread's part: written to the journal file, the journal laid over it).
    Series copyRead, copyInstall;
    int copyCarcasses = 0;
};

// --- One road -----------------------------------------------------------------------------------

struct Road {
    QString name;
    InstallConfig config;
    DelayRelay* relay = nullptr;
    QStringList sessionSetup;
    // Every piece of work handed to the database thread and waited for in an event loop, as the
    // screens do (the connection then belongs to that thread), instead of called directly.
    bool viaThread = false;
    // The pig cycle and the cattle carcass offline: the checks and the next carcass from the
    // day's copy, each registration into the station's journal (synchronous=FULL), as while the
    // server is away.
    bool offline = false;
};

// The database thread of a road that goes through it, else none.
DbThread* gThread = nullptr;

// One piece of database work the way the screen's workflow hands it over: on the database
// thread, waited for in an event loop; called directly without a thread.
template <typename F>
auto hop(F&& f) -> decltype(f())
{
    using R = decltype(f());
    if (!gThread)
        return f();
    std::optional<R> result;
    std::exception_ptr error;
    QEventLoop loop;
    std::atomic<bool> done{false};
    gThread->Post([&] {
        try {
            result.emplace(f());
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    while (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

registry::Day dayOf(const Options& o, Species s)
{
    return registry::Day{kOffice, today(o), s};
}

class Station {
public:
    Station(const Road& road) : road_(road), dm_(std::make_unique<TDm_Grd>(road.config, QStringLiteral("bench")))
    {
        dm_->SetSessionSetup(road.sessionSetup);
    }
    ~Station()
    {
        if (Dm_Grd == dm_.get())
            Dm_Grd = nullptr;
    }
    TDm_Grd& dm() { return *dm_; }

    // Times one piece of work, with what it cost in statements and round trips.
    template <typename F>
    void measure(Series& s, F&& work)
    {
        const quint64 st0 = StatementCounts().total();
        const quint64 t0 = road_.relay ? road_.relay->turns() : 0;
        QElapsedTimer timer;
        timer.start();
        work();
        s.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        s.statements.push_back(double(StatementCounts().total() - st0));
        if (road_.relay)
            s.turns.push_back(double(road_.relay->turns() - t0));
    }

private:
    const Road& road_;
    std::unique_ptr<TDm_Grd> dm_;
};

// What opening the pig screen asks of the database (after the login has opened the connection).
registry::Carcass openPigScreen(const Options& o)
{
    const registry::Day day = dayOf(o, Species::Pig);
    const registry::MaxBound bound = registry::GetMaxRvNo(day);
    const registry::Carcass next = registry::NextUntaggedCarcass(day, bound.found ? bound.value : 0);
    registry::GetMinMaxRvNo(day);
    registry::GetMinMaxMtNo(day, next.receiveNo);
    registry::GetTotalCnt(day);
    registry::GetInputCnt(day);
    return next;
}

registry::Carcass openCattleScreen(const Options& o)
{
    const registry::Day day = dayOf(o, Species::Cattle);
    registry::GetTotalCnt(day);
    registry::GetInputCnt(day);
    registry::GetMaxRvNo(day);
    const registry::Carcass next = registry::NextUntaggedCarcass(day, 0);
    registry::GetMinMaxRvNo(day);
    return next;
}

QString newTag(const QString& prefix, int n)
{
    return prefix + QStringLiteral("%1").arg(n, 10, 10, QLatin1Char('0'));
}

// A registration of the bench's operator on the carcass `at`.
registry::Binding benchBinding(const registry::Day& day, const registry::Carcass& at, const QString& tag,
                               registry::Half side)
{
    registry::Binding b;
    b.day = day;
    b.receiveNo = at.receiveNo;
    b.carcassNo = at.carcassNo;
    b.tagNo = tag;
    b.side = side;
    b.operName = QStringLiteral("bench");
    b.operId = QStringLiteral("0001");
    return b;
}

void fail(const QString& what)
{
    throw std::runtime_error(what.toStdString());
}

// One pig register cycle as the screen's register command makes it: the two questions, the
// transaction, the next carcass, the counts and the carcass range.
void pigCycle(const Options& o, registry::Carcass& at, const QString& tag)
{
    const registry::Day day = dayOf(o, Species::Pig);
    const int carcassBound = hop([&] { return registry::CarcassBoundCount(day, at.receiveNo, at.carcassNo); });
    const int tagBound = hop([&] { return registry::TagBoundCount(day, tag); });
    if (carcassBound > 0 || tagBound > 0)
        fail(QStringLiteral("pig carcass %1 or tag %2 already bound").arg(at.carcassNo).arg(tag));
    registry::Binding b = benchBinding(day, at, tag, registry::Half::Left);
    b.expectFree = true;
    const registry::RegisterResult r = hop([&] { return registry::Register(b); });
    if (!r.ok())
        fail(QStringLiteral("pig registration failed: ") + r.error);
    const registry::Carcass next = hop([&] { return registry::NextUntaggedCarcass(day, at.receiveNo); });
    if (next.found)
        at = next;
    hop([&] { return registry::GetTotalCnt(day) + registry::GetInputCnt(day); });
    hop([&] { return registry::GetMinMaxMtNo(day, at.receiveNo); });
}

// One cattle carcass: the left half's register command, then the right half's, each with its
// question and half check; after the right half the next carcass; the counts after both.
void cattleCycle(const Options& o, registry::Carcass& at, int n)
{
    const registry::Day day = dayOf(o, Species::Cattle);
    for (const registry::Half side : {registry::Half::Left, registry::Half::Right}) {
        registry::Binding b = benchBinding(
            day, at, newTag(side == registry::Half::Left ? QStringLiteral("X") : QStringLiteral("Y"), n), side);
        const bool bound = hop([&] { return registry::TagBoundCount(day, b.tagNo) > 0 || registry::IsBound(b); });
        if (bound)
            fail(QStringLiteral("cattle carcass %1 already bound").arg(at.carcassNo));
        b.expectFree = true;
        const registry::RegisterResult r = hop([&] { return registry::Register(b); });
        if (!r.ok())
            fail(QStringLiteral("cattle registration failed: ") + r.error);
        if (side == registry::Half::Right) {
            const registry::Carcass next = hop([&] { return registry::NextUntaggedCarcass(day, at.carcassNo); });
            if (next.found)
                at = next;
        }
        hop([&] { return registry::GetTotalCnt(day) + registry::GetInputCnt(day); });
    }
}

// One pig register cycle while the server is away: the same questions, the next carcass, the
// counts and the carcass range answered from the day's copy; the registration written to the
// journal and laid over the copy.
void pigOfflineCycle(const Options& o, registry::Carcass& at, const QString& tag, tagging::Offline& off)
{
    const registry::Day day = dayOf(o, Species::Pig);
    const tagging::DayView& v = off.View();
    if (v.CarcassBoundCount(day, at.receiveNo, at.carcassNo) > 0 || v.TagBoundCount(day, tag) > 0)
        fail(QStringLiteral("pig carcass %1 or tag %2 already bound offline").arg(at.carcassNo).arg(tag));
    registry::Binding b = benchBinding(day, at, tag, registry::Half::Left);
    journal::Entry e = tagging::EntryOf(b);
    off.Journal().Append(e);
    off.View().Apply(e);
    const registry::Carcass next = v.GetRvMtNo(day, at.receiveNo);
    if (next.found)
        at = next;
    (void)(v.GetTotalCnt(day) + v.GetInputCnt(day));
    (void)v.GetMinMaxMtNo(day, at.receiveNo);
}

// One cattle carcass while the server is away: per half the tag question and the half check
// from the day's copy, the registration written to the journal and laid over the copy, both
// counts; after the right half the next carcass, all as the online cattle carcass.
void cattleOfflineCycle(const Options& o, registry::Carcass& at, int n, tagging::Offline& off)
{
    const registry::Day day = dayOf(o, Species::Cattle);
    const tagging::DayView& v = off.View();
    for (const registry::Half side : {registry::Half::Left, registry::Half::Right}) {
        registry::Binding b = benchBinding(
            day, at, newTag(side == registry::Half::Left ? QStringLiteral("K") : QStringLiteral("L"), n), side);
        if (v.TagBoundCount(day, b.tagNo) > 0 || v.IsBound(b))
            fail(QStringLiteral("cattle carcass %1 already bound offline").arg(at.carcassNo));
        journal::Entry e = tagging::EntryOf(b);
        off.Journal().Append(e);
        off.View().Apply(e);
        if (side == registry::Half::Right) {
            const registry::Carcass next = v.GetRvMtNo(day, at.carcassNo);
            if (next.found)
                at = next;
        }
        (void)(v.GetTotalCnt(day) + v.GetInputCnt(day));
    }
}

void clearToday(const Road& road, const Options& o)
{
    // Deleting from years of history may take longer than a station's statement is let wait.
    InstallConfig c = road.config;
    c.timeoutSeconds = 600;
    TDm_Grd dm(c, QStringLiteral("bench-clear"));
    QSqlDatabase db = dm.Database();
    run(db, QStringLiteral("delete from auctag where kill_ymd = '%1' or tag_no like 'T%' or tag_no like 'X%' "
                           "or tag_no like 'Y%'")
                .arg(today(o)));
    run(db, QStringLiteral("delete from auclogtag where kill_ymd = '%1'").arg(today(o)));
}

RoadResult runRoad(const Road& road, const Options& o)
{
    RoadResult res;
    res.name = road.name;
    res.offline = road.offline;
    clearToday(road, o);

    // Opening a screen: a fresh connection (the login's), the statements not yet prepared.
    for (int i = 0; i < (road.viaThread ? 0 : o.openings); ++i) {
        for (const Species s : {Species::Pig, Species::Cattle}) {
            Station st(road);
            Dm_Grd = &st.dm();
            SqlQuery login(QStringLiteral("select getdate() as sysdate"));
            login.exec();
            login.next();
            auto open = [&] {
                if (s == Species::Pig)
                    openPigScreen(o);
                else
                    openCattleScreen(o);
            };
            st.measure(s == Species::Pig ? res.openPig : res.openCattle, open);
            // The same again on the same connection: the server session and the statements warm.
            st.measure(s == Species::Pig ? res.openPigWarm : res.openCattleWarm, open);
        }
    }

    Station st(road);
    Dm_Grd = &st.dm();
    {
        std::unique_ptr<DbThread> thread;
        if (road.viaThread)
            thread = std::make_unique<DbThread>();
        gThread = thread.get();
        registry::Carcass pig = hop([&] { return openPigScreen(o); });
        if (!pig.found)
            fail(QStringLiteral("no untagged pig today"));
        if (road.offline) {
            const QString path = QDir(o.work).filePath(QStringLiteral("bench-journal.sqlite"));
            for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                QFile::remove(path + suffix);
            tagging::Offline off(path);
            // What a station online pays every 30 s for a copy it can work on when the server
            // goes away: the pig day read and put in place, as changed as it is by other
            // stations (a registration between two reads, so each put changes the file).
            for (int i = 0; i < o.copyReads; ++i) {
                registry::DayCopy copy;
                st.measure(res.copyRead, [&] { copy = registry::LoadDayCopy(dayOf(o, Species::Pig)); });
                copy.bindings.append(registry::CopiedBinding{newTag(QStringLiteral("C"), i + 1),
                                                             registry::AnimalCode(Species::Pig), 0, 9000 + i,
                                                             QStringLiteral("1")});
                st.measure(res.copyInstall, [&] { off.ResetView(copy); });
                res.copyCarcasses = int(copy.carcasses.size());
            }
            off.ResetView(registry::LoadDayCopy(dayOf(o, Species::Pig)));
            for (int i = 0; i < o.pigCycles; ++i)
                st.measure(res.pig, [&] { pigOfflineCycle(o, pig, newTag(QStringLiteral("J"), i + 1), off); });
            // The cattle screen opened on the same station: the cattle day copied, the pig
            // entries still waiting in the journal.
            off.ResetView(registry::LoadDayCopy(dayOf(o, Species::Cattle)));
            registry::Carcass cow = off.View().GetRvMtNo(dayOf(o, Species::Cattle), 0);
            if (!cow.found)
                fail(QStringLiteral("no untagged cattle today"));
            for (int i = 0; i < o.cattleCycles; ++i)
                st.measure(res.cattle, [&] { cattleOfflineCycle(o, cow, i + 1, off); });
            gThread = nullptr;
            Dm_Grd = nullptr;
            return res;
        }
        for (int i = 0; i < o.pigCycles; ++i)
            st.measure(res.pig, [&] { pigCycle(o, pig, newTag(QStringLiteral("T"), i + 1)); });

        registry::Carcass cow = hop([&] { return openCattleScreen(o); });
        if (!cow.found)
            fail(QStringLiteral("no untagged cattle today"));
        for (int i = 0; i < o.cattleCycles; ++i)
            st.measure(res.cattle, [&] { cattleCycle(o, cow, i + 1); });
        gThread = nullptr;
    }
    Dm_Grd = nullptr;
    return res;
}

// --- Report --------------------------------------------------------------------------------------

QString fmt(double v, int decimals = 2)
{
    return QString::number(v, 'f', decimals);
}

QString ratio(double ms)
{
    return fmt(ms / kWireMs, 3);
}

// --- One registration per batch, at several delays -----------------------------------------------

// The pig cycle with the questions as guards inside one registration, the next carcass, the
// counts and the carcass range read after it in the same batch.
void pigBatchCycle(const Options& o, registry::Carcass& at, const QString& tag)
{
    registry::Registration r;
    r.binding = benchBinding(dayOf(o, Species::Pig), at, tag, registry::Half::Left);
    r.guardCarcass = true;
    r.guardTag = true;
    r.readNext = true;
    r.nextFrom = at.receiveNo;
    r.readCarcassRange = true;
    const registry::RegistrationAnswer a = registry::RegisterWithGuards(r);
    if (a.guard != registry::Guard::None)
        fail(QStringLiteral("pig carcass %1 or tag %2 already bound").arg(at.carcassNo).arg(tag));
    if (!a.result.ok() || !a.readsDone)
        fail(QStringLiteral("pig registration failed: ") + a.result.error + a.readError);
    if (a.next.found)
        at = a.next;
}

// A cattle carcass: one batch per half (the tag question and the half check as guards, the
// counts after it; after the right half the next carcass with breed, sex and names).
void cattleBatchCycle(const Options& o, registry::Carcass& at, int n)
{
    for (const registry::Half side : {registry::Half::Left, registry::Half::Right}) {
        registry::Registration r;
        r.binding = benchBinding(dayOf(o, Species::Cattle), at,
                                 newTag(side == registry::Half::Left ? QStringLiteral("X") : QStringLiteral("Y"), n),
                                 side);
        r.guardCarcass = true;
        r.guardTag = true;
        r.readNext = side == registry::Half::Right;
        r.nextFrom = at.carcassNo;
        const registry::RegistrationAnswer a = registry::RegisterWithGuards(r);
        if (a.guard != registry::Guard::None)
            fail(QStringLiteral("cattle carcass %1 already bound").arg(at.carcassNo));
        if (!a.result.ok() || !a.readsDone)
            fail(QStringLiteral("cattle registration failed: ") + a.result.error + a.readError);
        if (r.readNext && a.next.found)
            at = a.next;
    }
}

struct SweepResult {
    QString road;
    bool batch = false;
    int delay = -1;  // ms per packet; -1: no relay (the embedded database)
    Series pig, cattle;
};

SweepResult runSweepRoad(const Road& road, bool batch, int delay, const Options& o)
{
    SweepResult res;
    res.road = road.name;
    res.batch = batch;
    res.delay = delay;
    clearToday(road, o);
    Station st(road);
    Dm_Grd = &st.dm();
    registry::Carcass pig = openPigScreen(o);
    if (!pig.found)
        fail(QStringLiteral("no untagged pig today"));
    for (int i = 0; i < o.pigCycles; ++i) {
        const QString tag = newTag(QStringLiteral("T"), i + 1);
        st.measure(res.pig, [&] {
            if (batch)
                pigBatchCycle(o, pig, tag);
            else
                pigCycle(o, pig, tag);
        });
    }
    registry::Carcass cow = openCattleScreen(o);
    if (!cow.found)
        fail(QStringLiteral("no untagged cattle today"));
    for (int i = 0; i < o.cattleCycles; ++i)
        st.measure(res.cattle, [&] {
            if (batch)
                cattleBatchCycle(o, cow, i + 1);
            else
                cattleCycle(o, cow, i + 1);
        });
    Dm_Grd = nullptr;
    return res;
}

// Least squares: the cost in ms per ms of delay, from the p50 at each delay.
double slope(const std::vector<std::pair<double, double>>& points)
{
    if (points.size() < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [x, y] : points) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = double(points.size());
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

void reportSweep(const std::vector<SweepResult>& results, const std::vector<int>& delays)
{
    std::printf("\nOne registration per batch against the statements, by delay (ms per packet each way).\n");
    std::printf("Medians; round trips seen on the relay (client sends after a server answer).\n\n");
    std::printf("| road | registration | delay ms | pig round trips | pig p50 ms | cattle round trips | cattle p50 ms |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const SweepResult& r : results) {
        const bool relay = r.delay >= 0;
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", qPrintable(r.road),
                    r.batch ? "one batch" : "statements", relay ? qPrintable(QString::number(r.delay)) : "-",
                    relay ? qPrintable(fmt(percentile(r.pig.turns, 0.5), 0)) : "-",
                    qPrintable(fmt(percentile(r.pig.ms, 0.5))),
                    relay ? qPrintable(fmt(percentile(r.cattle.turns, 0.5), 0)) : "-",
                    qPrintable(fmt(percentile(r.cattle.ms, 0.5))));
    }
    std::printf("\nCost per ms of delay (least squares over the delays");
    for (int d : delays)
        std::printf(" %d", d);
    std::printf("), ms of p50 per ms:\n\n| road | registration | pig | cattle carcass |\n|---|---|---|---|\n");
    QStringList seen;
    for (const SweepResult& r : results) {
        if (r.delay < 0)
            continue;
        const QString key = r.road + (r.batch ? u'1' : u'0');
        if (seen.contains(key))
            continue;
        seen << key;
        std::vector<std::pair<double, double>> pig, cattle;
        for (const SweepResult& q : results) {
            if (q.road == r.road && q.batch == r.batch && q.delay >= 0) {
                pig.emplace_back(q.delay, percentile(q.pig.ms, 0.5));
                cattle.emplace_back(q.delay, percentile(q.cattle.ms, 0.5));
            }
        }
        std::printf("| %s | %s | %s | %s |\n", qPrintable(r.road), r.batch ? "one batch" : "statements",
                    qPrintable(fmt(slope(pig))), qPrintable(fmt(slope(cattle))));
    }
}

// --- A line that goes quiet ---------------------------------------------------------------------

struct DropRoad {
    QString name;
    InstallConfig config;
    std::function<void()> drop, restore;
};

struct DropResult {
    QString name;
    std::vector<double> ms;  // until the registration failed
    int notNoAnswer = 0;     // registrations that did not fail as "no answer"
};

// On an open, warm connection: the line goes quiet, one pig registration is timed until it
// fails, the line comes back and the same registration is written. `o.drops` times.
DropResult runDrops(const DropRoad& road, const Options& o)
{
    DropResult res;
    res.name = road.name;
    TDm_Grd dm(road.config, QStringLiteral("bench-drop"));
    Dm_Grd = &dm;
    const registry::Day day = dayOf(o, Species::Pig);
    for (int i = 0; i < o.drops; ++i) {
        const registry::Carcass at = registry::NextUntaggedCarcass(day, 0);
        if (!at.found)
            fail(QStringLiteral("no untagged pig today"));
        registry::Binding b = benchBinding(day, at, newTag(QStringLiteral("D"), i + 1), registry::Half::Left);
        b.expectFree = true;
        road.drop();
        QElapsedTimer timer;
        timer.start();
        const registry::RegisterResult r = registry::Register(b);
        res.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        road.restore();
        if (r.ok() || r.fault != DbFault::NoAnswer)
            ++res.notNoAnswer;
        const registry::RegisterResult again = registry::Register(b);
        if (!again.ok())
            fail(QStringLiteral("the registration after the line came back failed: ") + again.error);
    }
    Dm_Grd = nullptr;
    return res;
}

void reportDrops(const std::vector<DropResult>& results, const Options& o)
{
    std::printf("\nA line that goes quiet (server roads: the relay freezes; SQLite: another program holds the write "
                "lock), timeout %d s: how long a pig registration takes to fail, over %d drops each. Goal: at most "
                "%d ms.\n\n",
                o.dropTimeout, o.drops, (o.dropTimeout + 2) * 1000);
    std::printf("| road | median ms | max ms | failed as no answer | goal met |\n|---|---|---|---|---|\n");
    for (const DropResult& r : results) {
        const double worst = *std::max_element(r.ms.begin(), r.ms.end());
        std::printf("| %s | %s | %s | %d of %d | %s |\n", qPrintable(r.name), qPrintable(fmt(percentile(r.ms, 0.5), 0)),
                    qPrintable(fmt(worst, 0)), int(r.ms.size()) - r.notNoAnswer, int(r.ms.size()),
                    worst <= (o.dropTimeout + 2) * 1000.0 && r.notNoAnswer == 0 ? "yes" : "no");
    }
    std::fflush(stdout);
}

void report(const std::vector<RoadResult>& results)
{
    std::printf("\nTimes in ms; (x) = ratio to the wire time of one tag's answers, %.2f ms.\n", kWireMs);
    std::printf("Statements: prepares + executes + transaction starts/ends sent to the driver per cycle.\n");
    std::printf("Round trips: client sends after a server answer, seen on the relay (relay roads only).\n");
    std::printf("Open: a screen's opening statements on the login's fresh connection; again: the same once more.\n\n");
    std::printf("| road | pig p50 | pig p99 | pig statements | pig round trips | cattle carcass p50 | cattle p99 | "
                "cattle statements | cattle round trips | open pig p50 | open cattle p50 | open pig again p50 | "
                "open cattle again p50 |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const RoadResult& r : results) {
        auto cell = [](const Series& s, double p) {
            if (s.ms.empty())
                return QStringLiteral("-");  // not measured on this road
            const double v = percentile(s.ms, p);
            return fmt(v) + QStringLiteral(" (") + ratio(v) + u')';
        };
        auto med = [](const std::vector<double>& v) {
            return v.empty() ? QStringLiteral("-") : fmt(percentile(v, 0.5), 0);
        };
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", qPrintable(r.name),
                    qPrintable(cell(r.pig, 0.5)), qPrintable(cell(r.pig, 0.99)), qPrintable(med(r.pig.statements)),
                    qPrintable(med(r.pig.turns)), qPrintable(cell(r.cattle, 0.5)), qPrintable(cell(r.cattle, 0.99)),
                    qPrintable(med(r.cattle.statements)), qPrintable(med(r.cattle.turns)),
                    qPrintable(cell(r.openPig, 0.5)), qPrintable(cell(r.openCattle, 0.5)),
                    qPrintable(cell(r.openPigWarm, 0.5)), qPrintable(cell(r.openCattleWarm, 0.5)));
    }
    // Offline against the road it stands in for, the online one before it in the same run.
    const RoadResult* online = nullptr;
    for (const RoadResult& r : results) {
        if (!r.offline) {
            if (!online)
                online = &r;
            continue;
        }
        if (!online || online->pig.ms.empty() || online->cattle.ms.empty() || r.pig.ms.empty() || r.cattle.ms.empty())
            continue;
        const double pig = percentile(r.pig.ms, 0.5) / percentile(online->pig.ms, 0.5);
        const double cattle = percentile(r.cattle.ms, 0.5) / percentile(online->cattle.ms, 0.5);
        std::printf("\nOffline against %s, p50: pig cycle %s, cattle carcass %s (goal: at most 1).\n",
                    qPrintable(online->name), qPrintable(fmt(pig, 2)), qPrintable(fmt(cattle, 2)));
        if (!r.copyRead.ms.empty())
            std::printf("The day's copy read again (%d pig carcass rows): read p50 %s ms, put in place p50 %s ms "
                        "(p99 %s and %s).\n",
                        r.copyCarcasses, qPrintable(fmt(percentile(r.copyRead.ms, 0.5))),
                        qPrintable(fmt(percentile(r.copyInstall.ms, 0.5))),
                        qPrintable(fmt(percentile(r.copyRead.ms, 0.99))),
                        qPrintable(fmt(percentile(r.copyInstall.ms, 0.99))));
    }
    std::fflush(stdout);
}

int intArg(const QStringList& args, int& i)
{
    if (i + 1 >= args.size())
        throw std::runtime_error("missing value after " + args[i].toStdString());
    return StrToInt(args[++i]);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        Options o;
        const QStringList args = app.arguments();
        for (int i = 1; i < args.size(); ++i) {
            if (args[i] == u"--days")
                o.days = std::max(2, intArg(args, i));
            else if (args[i] == u"--pig-cycles")
                o.pigCycles = intArg(args, i);
            else if (args[i] == u"--cattle-cycles")
                o.cattleCycles = intArg(args, i);
            else if (args[i] == u"--openings")
                o.openings = intArg(args, i);
            else if (args[i] == u"--copy-reads")
                o.copyReads = intArg(args, i);
            else if (args[i] == u"--drops")
                o.drops = std::max(1, intArg(args, i));
            else if (args[i] == u"--drop-timeout")
                o.dropTimeout = std::clamp(intArg(args, i), 1, 600);
            else if (args[i] == u"--delays" && i + 1 < args.size()) {
                for (const QString& d : args[++i].split(u',', Qt::SkipEmptyParts))
                    o.delays.push_back(std::clamp(StrToInt(d.trimmed()), 0, 1000));
            } else if (args[i] == u"--work" && i + 1 < args.size())
                o.work = args[++i];
            else
                throw std::runtime_error("unknown argument " + args[i].toStdString());
        }
        QDir().mkpath(o.work);
        std::printf("History: %d days (today %s), %d pigs and %d cattle a day.\n", o.days, qPrintable(today(o)),
                    kPigsPerDay, kCattlePerDay);

        std::vector<Road> roads;
        // The embedded file.
        const QString file = QDir(o.work).filePath(QStringLiteral("auction-%1.db").arg(o.days));
        {
            QFile::remove(file);
            QFile::remove(file + QStringLiteral("-wal"));
            QFile::remove(file + QStringLiteral("-shm"));
            QElapsedTimer t;
            t.start();
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gen"));
                db.setDatabaseName(file);
                if (!db.open())
                    throw std::runtime_error("cannot create " + file.toStdString());
                run(db, QStringLiteral("pragma journal_mode = wal"));
                run(db, QStringLiteral("pragma synchronous = off"));
                schema::CreateSqlite(db);
                run(db, QStringLiteral("begin"));
                generate(db, sqliteDialect(), o, true);
                run(db, QStringLiteral("commit"));
                std::printf("SQLite %s: generated in %.1f s: aucmeat %lld, auctag %lld, auclogtag %lld rows.\n",
                            qPrintable(file), double(t.elapsed()) / 1000, count(db, QStringLiteral("aucmeat")),
                            count(db, QStringLiteral("auctag")), count(db, QStringLiteral("auclogtag")));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("gen"));
            Road r;
            r.name = QStringLiteral("SQLite (WAL, synchronous=FULL)");
            r.config.driver = QStringLiteral("sqlite");
            r.config.database = file;
            roads.push_back(r);
            Road journaled = r;
            journaled.name = QStringLiteral("SQLite, offline: the day's copy and the journal (synchronous=FULL)");
            journaled.offline = true;
            roads.push_back(journaled);
            Road threaded = r;
            threaded.name = QStringLiteral("SQLite (WAL, synchronous=FULL), through the database thread");
            threaded.viaThread = true;
            roads.push_back(threaded);
            // For comparison only: the same without waiting for the disk at commit.
            r.name = QStringLiteral("SQLite (WAL, synchronous=OFF, comparison only)");
            r.sessionSetup = QStringList{QStringLiteral("pragma synchronous = off")};
            roads.push_back(r);
        }

        // The private PostgreSQL cluster, when there is one.
        const QString conn = qEnvironmentVariable("TAGSTATION_TEST_PG_CONN");
        const int pgPort = qEnvironmentVariableIntValue("TAGSTATION_TEST_PG_PORT");
        std::unique_ptr<DelayRelay> relay;
        auto odbc = [&](int port) {
            InstallConfig c;
            c.driver = QStringLiteral("odbc");
            c.dsn = QString(conn).replace(QRegularExpression(QStringLiteral("Port=\\d+"),
                                                             QRegularExpression::CaseInsensitiveOption),
                                          QStringLiteral("Port=%1").arg(port));
            c.database = QStringLiteral("auction");
            return c;
        };
        auto qpsql = [&](int port) {
            InstallConfig c;
            c.driver = QStringLiteral("postgres");
            c.database = QStringLiteral("auction");
            c.host = QStringLiteral("127.0.0.1");
            c.port = port;
            c.user = qEnvironmentVariable("TAGSTATION_TEST_PG_USER");
            c.password = qEnvironmentVariable("TAGSTATION_TEST_PG_PASSWORD");
            return c;
        };
        if (!conn.isEmpty() && pgPort > 0) {
            QElapsedTimer t;
            t.start();
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("gen"));
                db.setDatabaseName(conn);
                if (!db.open())
                    throw std::runtime_error("cannot reach the cluster: " + db.lastError().text().toStdString());
                for (const char* table : {"auclogtag", "auctag", "aucmeat", "auccommon"})
                    run(db, QStringLiteral("truncate %1").arg(QLatin1String(table)));
                generate(db, pgDialect(), o, false);
                std::printf("PostgreSQL: generated in %.1f s: aucmeat %lld, auctag %lld, auclogtag %lld rows.\n",
                            double(t.elapsed()) / 1000, count(db, QStringLiteral("aucmeat")),
                            count(db, QStringLiteral("auctag")), count(db, QStringLiteral("auclogtag")));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("gen"));

            relay = std::make_unique<DelayRelay>(quint16(pgPort), std::chrono::microseconds(1000));
            roads.push_back({QStringLiteral("PostgreSQL, QODBC + psqlODBC, loopback"), odbc(pgPort), nullptr, {}});
            roads.push_back({QStringLiteral("PostgreSQL, QODBC + psqlODBC, loopback, through the database thread"),
                             odbc(pgPort),
                             nullptr,
                             {},
                             true});
            roads.push_back({QStringLiteral("PostgreSQL, QPSQL, loopback"), qpsql(pgPort), nullptr, {}});
            roads.push_back({QStringLiteral("PostgreSQL, QPSQL, loopback, through the database thread"),
                             qpsql(pgPort),
                             nullptr,
                             {},
                             true});
            roads.push_back({QStringLiteral("PostgreSQL, QODBC + psqlODBC, +1 ms per packet"),
                             odbc(relay->port()),
                             relay.get(),
                             {}});
            roads.push_back(
                {QStringLiteral("PostgreSQL, QPSQL, +1 ms per packet"), qpsql(relay->port()), relay.get(), {}});
            // psqlODBC wraps every statement of a transaction in a savepoint of its own (its
            // statement-level rollback), one more round trip each; the station rolls the whole
            // registration back on any error anyway, which psqlODBC's level 1 does by itself.
            InstallConfig whole = odbc(relay->port());
            whole.dsn += QStringLiteral(";Protocol=7.4-1");
            roads.push_back({QStringLiteral("PostgreSQL, QODBC + psqlODBC Protocol=7.4-1, +1 ms per packet"),
                             whole,
                             relay.get(),
                             {}});
        } else {
            std::printf("No PostgreSQL cluster (TAGSTATION_TEST_PG_CONN, _PORT): the server roads are left out.\n");
        }

        if (!o.delays.empty()) {
            std::vector<SweepResult> sweep;
            const Road& embedded = roads.front();
            for (const bool batch : {false, true}) {
                std::printf("Running: %s, %s ...\n", qPrintable(embedded.name), batch ? "one batch" : "statements");
                std::fflush(stdout);
                sweep.push_back(runSweepRoad(embedded, batch, -1, o));
            }
            if (relay) {
                for (const int delay : o.delays) {
                    DelayRelay delayed(quint16(pgPort), std::chrono::microseconds(1000 * delay));
                    const Road server[] = {
                        {QStringLiteral("PostgreSQL, QODBC + psqlODBC"), odbc(delayed.port()), &delayed, {}},
                        {QStringLiteral("PostgreSQL, QPSQL"), qpsql(delayed.port()), &delayed, {}}};
                    for (const Road& r : server) {
                        for (const bool batch : {false, true}) {
                            std::printf("Running: %s, %s, %d ms per packet ...\n", qPrintable(r.name),
                                        batch ? "one batch" : "statements", delay);
                            std::fflush(stdout);
                            sweep.push_back(runSweepRoad(r, batch, delay, o));
                        }
                    }
                }
            }
            reportSweep(sweep, o.delays);
            relay.reset();
            return 0;
        }

        std::vector<RoadResult> results;
        for (const Road& r : roads) {
            std::printf("Running: %s ...\n", qPrintable(r.name));
            std::fflush(stdout);
            results.push_back(runRoad(r, o));
        }
        report(results);

        // The line goes quiet.
        std::vector<DropRoad> dropRoads;
        {
            InstallConfig c;
            c.driver = QStringLiteral("sqlite");
            c.database = file;
            c.timeoutSeconds = o.dropTimeout;
            const QString holder = QStringLiteral("bench-holder");
            dropRoads.push_back({QStringLiteral("SQLite, file locked by another program"), c,
                                 [file, holder] {
                                     QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder);
                                     db.setDatabaseName(file);
                                     if (!db.open())
                                         throw std::runtime_error("cannot open the file to lock it");
                                     run(db, QStringLiteral("begin immediate"));
                                 },
                                 [holder] {
                                     {
                                         QSqlDatabase db = QSqlDatabase::database(holder, false);
                                         run(db, QStringLiteral("rollback"));
                                         db.close();
                                     }
                                     QSqlDatabase::removeDatabase(holder);
                                 }});
        }
        std::unique_ptr<DelayRelay> quiet;
        if (relay) {
            quiet = std::make_unique<DelayRelay>(quint16(pgPort), std::chrono::microseconds(0));
            DelayRelay* q = quiet.get();
            auto through = [&](const QString& name, InstallConfig c) {
                c.timeoutSeconds = o.dropTimeout;
                dropRoads.push_back({name, c, [q] { q->freeze(); }, [q] { q->resume(); }});
            };
            through(QStringLiteral("PostgreSQL, QODBC + psqlODBC, relay frozen"), odbc(q->port()));
            through(QStringLiteral("PostgreSQL, QPSQL, relay frozen"), qpsql(q->port()));
        }
        std::vector<DropResult> drops;
        for (const DropRoad& r : dropRoads) {
            std::printf("Line goes quiet: %s ...\n", qPrintable(r.name));
            std::fflush(stdout);
            drops.push_back(runDrops(r, o));
        }
        reportDrops(drops, o);
        quiet.reset();
        relay.reset();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cycle: %s\n", e.what());
        return 1;
    }
    return 0;
}
