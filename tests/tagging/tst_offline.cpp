// Working on while the server does not answer ([database] offline=journal), without a window:
// the workflow on an embedded database reached through a road that can be cut (every job then
// fails as a server that does not answer), and its journal in a temporary folder. Phases: going
// offline and registering on, a restart that keeps the journal, the catch-up that sends every
// entry once with its audit row, a conflict made on the server meanwhile, a replay cut short.
#include "db/Journal.h"
#include "db/RunValues.h"
#include "tagging/Workflow.h"
#include "tests/common/TestOperator.h"
#include "tests/common/ScriptedMessages.h"
#include "tests/common/TestDb.h"
#include "tests/tagging/Rows.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using journal::State;
using tagging::CattleWorkflow;
using tagging::PigWorkflow;
using tagging::Workflow;

namespace {

const QString Day = QStringLiteral("2026-03-02");
constexpr int Office = 101;
const QString Offline = QStringLiteral("오프라인 — 서버 연결 대기 중");
const QString NoDay = QStringLiteral("이 날의 작업 자료가 없어 등록할 수 없습니다");

QString Tag(int n)
{
    return QStringLiteral("4100000%1").arg(n, 4, 10, QLatin1Char('0'));
}

// One station and the server's embedded database; the road between them can be cut.
struct Line {
    TestDb db;
    ScriptedMessages msgs;
    QTemporaryDir dir;
    bool down = false;
    QString date = Day;  // the date picker's
    int jobsLeft = -1;  // background jobs that still get through; -1: all
    int jobNo = 0;      // background jobs asked for so far
    int failJob = 0;    // the one background job (by its number) that gets no answer
    // Background jobs held: each waits here until the test runs its work, then its answer.
    bool holdBackground = false;
    QList<std::pair<std::function<void()>, std::function<void(std::exception_ptr)>>> held;
    std::shared_ptr<tagging::Offline> offline;

    Line()
    {
        ResetRunValues();
        db.addCommon(QStringLiteral("18"), QStringLiteral("11"), QStringLiteral("한우"));
        db.addCommon(QStringLiteral("12"), QStringLiteral("1"), QStringLiteral("암"));
        reopenJournal();
    }
    QString journalPath() const { return dir.filePath(QStringLiteral("tagstation-journal.sqlite")); }
    // The station started again: the journal read from its file.
    void reopenJournal()
    {
        offline.reset();
        offline = std::make_shared<tagging::Offline>(journalPath());
    }

    static DbError noAnswer()
    {
        return DbError(QStringLiteral("데이터베이스가 응답하지 않습니다 (10초)"), DbFault::NoAnswer);
    }

    tagging::Env env(bool journal = true)
    {
        tagging::Env e;
        e.onlineCode = [] { return QString::number(Office); };
        e.date = [this] { return date; };
        e.paint = [] {};
        e.oper = TestOperator;
        e.database = [this](const std::function<void()>& job) {
            if (down)
                throw noAnswer();
            job();
        };
        if (journal)
            e.offline = offline;
        e.background = [this](std::function<void()> work, std::function<void(std::exception_ptr)> done) {
            if (holdBackground) {
                held.append({std::move(work), std::move(done)});
                return;
            }
            if (down || jobsLeft == 0 || ++jobNo == failJob) {
                done(std::make_exception_ptr(noAnswer()));
                return;
            }
            if (jobsLeft > 0)
                --jobsLeft;
            tagging::RunNow(work, done);
        };
        return e;
    }

    void carcasses(bool pig, int n)
    {
        for (int mt = 1; mt <= n; ++mt) {
            if (pig)
                db.addMeat(Office, Day, QStringLiteral("2"), 1, mt);
            else
                db.addMeat(Office, Day, QStringLiteral("1"), 1, mt, QStringLiteral("11"), QVariant(),
                           QStringLiteral("11"), QStringLiteral("1"));
        }
    }

    template <typename W>
    std::unique_ptr<W> open(bool journal = true)
    {
        auto w = std::make_unique<W>(env(journal));
        w->Reset(QDate::fromString(Day, Qt::ISODate));
        w->OpenDay();
        w->CountRefresh();
        return w;
    }

    // One read for the screen shown: the pig tag, or the cattle half waiting.
    static void registerTag(Workflow& w, const QString& tag)
    {
        if (w.species() == registry::Species::Pig)
            w.P.tag = tag;
        else if (static_cast<CattleWorkflow&>(w).Side == registry::Half::Left)
            w.P.leftTag = tag;
        else
            w.P.rightTag = tag;
        w.Register();
    }

    // "tag:receive/carcass:half" of the server's live bindings, and their audit rows, by tag.
    QStringList bindings()
    {
        return TagRows(db.db(), QStringLiteral("select tag_no, receive_no, mt_no, lr_gb from auctag "
                                               "where kill_ymd = '%1' order by tag_no")
                                    .arg(Day));
    }
    QStringList audit()
    {
        return TagRows(db.db(),
                       QStringLiteral("select tag_no, receive_no, mt_no, lr_gb from auclogtag order by tag_no"));
    }
    int count(State s) { return offline->Journal().Count(s); }
};

// The bindings n registrations make on carcasses 1.. of receive number 1, in the screen's order.
QStringList Expected(bool pig, int n)
{
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QStringLiteral("%1:1/%2:%3").arg(Tag(i)).arg(pig ? i : (i + 1) / 2).arg(pig || i % 2 ? 1 : 2);
    return out;
}

std::unique_ptr<Workflow> Open(Line& line, bool pig, bool journal = true)
{
    if (pig)
        return line.open<PigWorkflow>(journal);
    return line.open<CattleWorkflow>(journal);
}

}  // namespace

class TestOffline : public QObject {
    Q_OBJECT
private slots:
    void offlineAndBack_data();
    void offlineAndBack();
    void copyKeptFresh_data();
    void copyKeptFresh();
    void copyReadDuringARegistration();
    void backgroundReadFindsTheServerAway();
    void savedCopy_data();
    void savedCopy();
    void unreadableCopyWaitsForTheServer();
    void nothingJournaledWithoutAPlace_data();
    void nothingJournaledWithoutAPlace();
    void oneBlockedEntryHoldsBackOnlyItsOwn();
    void sentLaterBoundAtTheOperatorsMoment();
    void conflictKept_data();
    void conflictKept();
    void replayCutShort_data();
    void replayCutShort();
    void offModeFailsAsBefore();
    void noCopyOfTheDay();
};

void TestOffline::offlineAndBack_data()
{
    QTest::addColumn<bool>("pig");
    QTest::newRow("pig") << true;
    QTest::newRow("cattle") << false;
}

// Two registrations online, then eight while the server does not answer: each journaled, the
// screen moving on from the copy as it would online. The station dies and starts again while
// the server is still away: it works on from the day's copy kept in its journal file (with the
// online registrations made since the copy was read), so the next carcass is the right one.
// Once the server answers, every journaled entry is on the server exactly once, with its audit
// row, and the station is online again.
void TestOffline::offlineAndBack()
{
    QFETCH(bool, pig);
    Line line;
    line.carcasses(pig, 14);
    auto w = Open(line, pig);
    QCOMPARE(w->P.offline, QString());
    auto registerAndMove = [&](int i) {
        Line::registerTag(*w, Tag(i));
        VERIFY_MESSAGES(line.msgs);
        // The next untagged carcass, as online: pig one a registration, cattle one a carcass.
        const int next = pig ? i + 1 : i / 2 + 1;
        QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, QStringLiteral("1/%1").arg(next));
        QCOMPARE(w->P.registered, QStringLiteral("등록 : %1").arg(pig ? i : (i + 1) / 2));
    };
    for (int i = 1; i <= 2; ++i)
        registerAndMove(i);
    QCOMPARE(line.bindings(), Expected(pig, 2));
    line.down = true;
    for (int i = 3; i <= 10; ++i)
        registerAndMove(i);
    QVERIFY(w->WorkingOffline());
    QVERIFY2(w->P.offline.startsWith(Offline), qPrintable(w->P.offline));
    QVERIFY2(w->P.offline.contains(QStringLiteral("전송 대기 8건")), qPrintable(w->P.offline));
    QCOMPARE(line.bindings(), Expected(pig, 2));
    QCOMPARE(line.count(State::Waiting), 8);
    // A tag registered offline is asked about like one bound on the server.
    line.msgs.expectQuestion(QStringLiteral("태그정보에 자료가 등록되어 있습니다. 작업을 계속 하시겠습니까?"), false,
                             QStringLiteral("작업선택"));
    Line::registerTag(*w, Tag(3));
    VERIFY_MESSAGES(line.msgs);
    QCOMPARE(line.count(State::Waiting), 8);

    // The station dies and starts again with the server still away: the journal still holds
    // every registration, and the screen opens on the carcass after the last one.
    w.reset();
    line.reopenJournal();
    QVERIFY(line.offline->IsOffline());
    QCOMPARE(line.count(State::Waiting), 8);
    w = Open(line, pig);
    QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, QStringLiteral("1/%1").arg(pig ? 11 : 6));
    for (int i = 11; i <= 12; ++i)
        registerAndMove(i);
    QCOMPARE(line.count(State::Waiting), 10);
    line.down = false;

    w->CatchUp();
    QCOMPARE(line.bindings(), Expected(pig, 12));
    QCOMPARE(line.audit(), Expected(pig, 12));
    QCOMPARE(line.count(State::Sent), 10);
    QCOMPARE(line.count(State::Waiting), 0);
    QVERIFY(!w->WorkingOffline());
    QCOMPARE(w->P.offline, QString());

    // A second catch-up, or a restart, sends nothing again.
    w->CatchUp();
    line.reopenJournal();
    QVERIFY(!line.offline->IsOffline());
    QCOMPARE(line.audit().size(), 12);
}

void TestOffline::copyKeptFresh_data()
{
    QTest::addColumn<bool>("pig");
    QTest::newRow("pig") << true;
    QTest::newRow("cattle") << false;
}

// While the station is online its copy is read again in the background once it is old enough:
// a carcass another station tagged meanwhile is not where the station goes next offline.
void TestOffline::copyKeptFresh()
{
    QFETCH(bool, pig);
    Line line;
    line.carcasses(pig, 6);
    auto w = Open(line, pig);
    line.db.addTag(Office, QStringLiteral("41000009999"), Day, pig ? QStringLiteral("2") : QStringLiteral("1"), 1, 2);
    w->OfflineMode()->SetCopyMaxAge(0);
    w->CatchUp();
    QVERIFY(!w->WorkingOffline());
    line.down = true;
    for (int i = 1; i <= (pig ? 1 : 2); ++i)
        Line::registerTag(*w, Tag(i));
    VERIFY_MESSAGES(line.msgs);
    QVERIFY(w->WorkingOffline());
    QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, QStringLiteral("1/3"));
}

// A registration the server takes while the copy is being read is laid over the copy read,
// which may not have it: the station offline next does not go back to that carcass.
void TestOffline::copyReadDuringARegistration()
{
    Line line;
    line.carcasses(true, 6);
    auto w = Open(line, true);
    w->OfflineMode()->SetCopyMaxAge(0);
    line.holdBackground = true;
    w->CatchUp();
    QCOMPARE(line.held.size(), 1);
    line.held[0].first();  // the copy is read: carcass 1 untagged
    Line::registerTag(*w, Tag(1));
    QCOMPARE(line.bindings(), Expected(true, 1));
    line.held[0].second(nullptr);  // and put in place after the registration
    line.held.clear();
    line.holdBackground = false;

    line.down = true;
    Line::registerTag(*w, Tag(2));
    VERIFY_MESSAGES(line.msgs);
    QVERIFY(w->WorkingOffline());
    QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, QStringLiteral("1/3"));
    // So does a station started again from the file.
    w.reset();
    line.reopenJournal();
    w = Open(line, true);
    QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, QStringLiteral("1/3"));
}

// The background read is where a server that stopped answering is found first: the station
// goes offline, and the operator's next registration is journaled without a wait or an error.
void TestOffline::backgroundReadFindsTheServerAway()
{
    Line line;
    line.carcasses(true, 4);
    auto w = Open(line, true);
    w->OfflineMode()->SetCopyMaxAge(0);
    line.down = true;
    w->CatchUp();
    QVERIFY(w->WorkingOffline());
    QVERIFY2(w->P.offline.startsWith(Offline), qPrintable(w->P.offline));
    Line::registerTag(*w, Tag(1));
    VERIFY_MESSAGES(line.msgs);
    QCOMPARE(line.count(State::Waiting), 1);
    QCOMPARE(w->P.carcassNo, QStringLiteral("2"));
}

// The day's copy as the journal file keeps it: read back whole, and anything else (a file
// written by something else, a value out of place) gives no copy rather than a wrong day.
void TestOffline::savedCopy_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("read");
    registry::DayCopy copy;
    copy.day = registry::Day{QStringLiteral("101"), Day, registry::Species::Cattle};
    copy.carcasses = {{1, 7, QStringLiteral("00"), QString(), QStringLiteral("11"), QStringLiteral("1")},
                      {2, 8, QStringLiteral("32"), QStringLiteral("1"), QString(), QString()}};
    copy.bindings = {{QStringLiteral("41000000001"), QStringLiteral("1"), 1, 7, QStringLiteral("2")}};
    copy.breedNames.insert(QStringLiteral("11"), QStringLiteral("한우"));
    copy.sexNames.insert(QStringLiteral("1"), QStringLiteral("암"));
    const QByteArray good = tagging::CopyData(copy);
    QTest::newRow("a copy") << good << true;
    QTest::newRow("an empty day") << tagging::CopyData(registry::DayCopy{}) << true;
    QTest::newRow("nothing") << QByteArray() << false;
    QTest::newRow("not JSON") << QByteArray("\x00\xff garbage", 10) << false;
    QTest::newRow("cut short") << good.left(good.size() / 2) << false;
    QTest::newRow("another format") << QByteArray(good).replace("\"format\":1", "\"format\":2") << false;
    QTest::newRow("unknown species") << QByteArray(good).replace("\"animal\":\"1\"", "\"animal\":\"9\"") << false;
    QTest::newRow("a negative carcass") << QByteArray(good).replace("[1,7,", "[1,-7,") << false;
    QTest::newRow("a fraction") << QByteArray(good).replace("[1,7,", "[1,7.5,") << false;
    QTest::newRow("a number too big") << QByteArray(good).replace("[1,7,", "[1,1e12,") << false;
    QTest::newRow("a number as text") << QByteArray(good).replace("[1,7,", "[1,\"7\",") << false;
    QTest::newRow("a short row") << QByteArray(good).replace("[1,7,\"00\",", "[1,7,") << false;
    QTest::newRow("a name not text") << QByteArray(good).replace("\"한우\"", "3") << false;
}

void TestOffline::savedCopy()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, read);
    const std::optional<registry::DayCopy> copy = tagging::CopyFromData(data);
    QCOMPARE(copy.has_value(), read);
    if (read)
        QCOMPARE(tagging::CopyData(*copy), data);
}

// A station whose saved copy cannot be read starts without one and reads the day again.
void TestOffline::unreadableCopyWaitsForTheServer()
{
    Line line;
    line.carcasses(true, 4);
    {
        auto w = Open(line, true);
        Line::registerTag(*w, Tag(1));
    }
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("spoil"));
        raw.setDatabaseName(line.journalPath());
        QVERIFY(raw.open());
        QSqlQuery q(raw);
        QVERIFY(q.exec(QStringLiteral("update day_copy set data = 'spoilt'")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("spoil"));
    line.reopenJournal();
    QVERIFY(!line.offline->View().Loaded());
    auto w = Open(line, true);  // the server answers: the copy is read and saved again
    QCOMPARE(w->P.carcassNo, QStringLiteral("2"));
    line.reopenJournal();
    QVERIFY(line.offline->View().Loaded());
}

void TestOffline::conflictKept_data()
{
    QTest::addColumn<bool>("pig");
    QTest::addColumn<QString>("made");       // what another station does on the server meanwhile
    QTest::addColumn<bool>("retry");         // "다시 등록" (true) or "버리기"
    QTest::addColumn<QStringList>("after");  // the server's bindings at the end
    const QString other = QStringLiteral("41000009999");
    QTest::newRow("pig: carcass bound, dropped")
        << true << "carcass" << false << QStringList{Tag(1) + ":1/1:1", Tag(3) + ":1/3:1", other + ":1/2:1"};
    QTest::newRow("pig: carcass bound, registered again")
        << true << "carcass" << true << QStringList{Tag(1) + ":1/1:1", Tag(2) + ":1/2:1", Tag(3) + ":1/3:1"};
    QTest::newRow("pig: tag bound elsewhere, dropped")
        << true << "tag" << false << QStringList{Tag(1) + ":1/1:1", Tag(2) + ":1/5:1", Tag(3) + ":1/3:1"};
    QTest::newRow("cattle: half bound, dropped")
        << false << "carcass" << false << QStringList{Tag(1) + ":1/1:1", Tag(3) + ":1/2:1", other + ":1/1:2"};
}

// Another station binds one of the journaled carcass halves (or the tag) while this station is
// offline: that entry is not written and clears nothing; it is kept, counted and listed with
// what the server holds, until the operator registers it again (after a question) or drops it.
void TestOffline::conflictKept()
{
    QFETCH(bool, pig);
    QFETCH(QString, made);
    QFETCH(bool, retry);
    QFETCH(QStringList, after);
    const QString other = QStringLiteral("41000009999");
    Line line;
    line.carcasses(pig, 6);
    auto w = Open(line, pig);
    line.down = true;
    for (int i = 1; i <= 3; ++i)
        Line::registerTag(*w, Tag(i));
    QCOMPARE(line.count(State::Waiting), 3);
    const QString animal = pig ? QStringLiteral("2") : QStringLiteral("1");
    // The second entry is pig carcass 2, or cattle carcass 1's right half.
    if (made == u"carcass")
        line.db.addTag(Office, other, Day, animal, 1, pig ? 2 : 1, pig ? QStringLiteral("1") : QStringLiteral("2"));
    else
        line.db.addTag(Office, Tag(2), Day, animal, 1, 5);
    const QStringList before = line.bindings();

    line.down = false;
    w->CatchUp();
    // The conflict holds back the rest of its run: the third entry followed the same view of
    // the day and waits for the operator with it.
    QCOMPARE(line.count(State::Conflict), 2);
    QCOMPARE(line.count(State::Sent), 1);
    QVERIFY2(w->P.offline.contains(QStringLiteral("충돌 2건")), qPrintable(w->P.offline));
    const QList<journal::Entry> kept = line.offline->Journal().Entries(State::Conflict);
    const journal::Entry c = kept.first();
    const journal::Entry held = kept.last();
    QCOMPARE(c.tagNo, Tag(2));
    QVERIFY2(c.note.contains(made == u"carcass" ? other : QStringLiteral("지육 5")), qPrintable(c.note));
    QCOMPARE(held.tagNo, Tag(3));
    QVERIFY2(held.note.contains(QStringLiteral("보류")), qPrintable(held.note));
    // Nothing of the other station's is cleared; neither kept entry's audit row is written.
    for (const QString& b : before)
        QVERIFY2(line.bindings().contains(b), qPrintable(b));
    QCOMPARE(line.audit().size(), 1);

    if (retry) {
        line.msgs.expectQuestion(QStringLiteral("충돌 2건을 모두 다시 등록하시겠습니까?\n"
                                                "서버에 있는 것을 이 단말기의 등록으로 바꿉니다."),
                                 true, QStringLiteral("작업선택"));
        QCOMPARE(w->RetryAllConflicts(), 2);
    } else {
        w->DiscardConflict(c.id);
        line.msgs.expectQuestion(QStringLiteral("접수번호 %1, 지육번호 %2, 태그 %3\n%4\n다시 등록하시겠습니까?")
                                     .arg(held.receiveNo)
                                     .arg(held.carcassNo)
                                     .arg(held.tagNo, held.note),
                                 true, QStringLiteral("작업선택"));
        QVERIFY(w->RetryConflict(held.id));
    }
    w->CatchUp();
    VERIFY_MESSAGES(line.msgs);
    QCOMPARE(line.bindings(), after);
    QCOMPARE(line.count(State::Conflict), 0);
    QCOMPARE(line.count(State::Waiting), 0);
    QCOMPARE(w->P.offline, QString());
}

void TestOffline::replayCutShort_data()
{
    QTest::addColumn<int>("through");  // entries the server takes before the road is cut again
    QTest::newRow("cut after 2") << 2;
    QTest::newRow("cut after 4") << 4;
}

// The catch-up is cut after some entries, and the station dies between a commit and marking
// the entry sent: the entry found on the server with its tag on its half counts as sent, so
// nothing is written twice.
void TestOffline::replayCutShort()
{
    QFETCH(int, through);
    Line line;
    line.carcasses(true, 8);
    auto w = Open(line, true);
    line.down = true;
    for (int i = 1; i <= 6; ++i)
        Line::registerTag(*w, Tag(i));

    line.down = false;
    line.jobsLeft = through;
    w->CatchUp();
    QCOMPARE(line.count(State::Sent), through);
    QCOMPARE(line.count(State::Waiting), 6 - through);
    QVERIFY(w->WorkingOffline());
    QVERIFY2(w->P.offline.startsWith(Offline), qPrintable(w->P.offline));

    // The next entry reaches the server, and the station dies before it marks it.
    const journal::Entry next = *line.offline->Journal().NextWaiting();
    QCOMPARE(int(tagging::SendEntry(next).outcome), int(tagging::SendResult::Outcome::Sent));
    w.reset();
    line.reopenJournal();
    line.jobsLeft = -1;
    w = Open(line, true);
    w->CatchUp();
    QCOMPARE(line.bindings(), Expected(true, 6));
    QCOMPARE(line.audit(), Expected(true, 6));
    QCOMPARE(line.count(State::Sent), 6);
    QVERIFY(!w->WorkingOffline());
}

// Without offline=journal a server that does not answer fails the registration as before.
void TestOffline::offModeFailsAsBefore()
{
    Line line;
    line.carcasses(true, 3);
    auto w = Open(line, true, false);
    line.down = true;
    line.msgs.expectMessage(QStringLiteral("자료등록 오류입니다! 확인하세요 "), QString(), true);
    Line::registerTag(*w, Tag(1));
    VERIFY_MESSAGES(line.msgs);
    QCOMPARE(w->P.status.word, QStringLiteral("오류"));
    QCOMPARE(w->P.carcassNo, QStringLiteral("1"));
    QCOMPARE(w->P.offline, QString());
    QCOMPARE(line.count(State::Waiting), 0);
}

// A station that opens a day while the server is away, with no copy of that day: the line says
// that nothing can be registered (a read registers nothing and journals nothing); once the
// server answers, the station is online and the screen opens the day by itself.
void TestOffline::noCopyOfTheDay()
{
    Line line;
    line.carcasses(true, 3);
    line.down = true;
    line.msgs.expectMessage(QStringLiteral("출하자료가 없습니다! 확인하십시요!"));
    auto w = Open(line, true);
    VERIFY_MESSAGES(line.msgs);
    QVERIFY(w->WorkingOffline());
    QCOMPARE(w->P.offline, Offline + QStringLiteral(" · 전송 대기 0건 · ") + NoDay);
    line.msgs.expectMessage(QStringLiteral("접수번호를 입력하십시요!"));
    Line::registerTag(*w, Tag(1));
    VERIFY_MESSAGES(line.msgs);
    QCOMPARE(line.count(State::Waiting), 0);

    line.down = false;
    w->CatchUp();
    QVERIFY(!w->WorkingOffline());
    QCOMPARE(w->P.offline, QString());
    QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, QStringLiteral("1/1"));
    Line::registerTag(*w, Tag(1));
    QCOMPARE(line.bindings(), Expected(true, 1));
}

void TestOffline::nothingJournaledWithoutAPlace_data()
{
    QTest::addColumn<bool>("pig");
    QTest::addColumn<QString>("date");     // the date picked while offline
    QTest::addColumn<QString>("carcass");  // the carcass number keyed in
    QTest::addColumn<QString>("message");
    const QString carcass = QStringLiteral("접수번호 1, 지육번호 9 은(는) 오프라인 작업 자료에 없는 지육입니다.\n"
                                           "서버 연결 후 등록하십시오.");
    const QString day = QStringLiteral("오프라인 작업 자료에 2026-03-09 의 작업이 없어 등록할 수 없습니다.\n"
                                       "서버 연결 후 등록하십시오.");
    for (bool pig : {true, false}) {
        const char* sp = pig ? "pig" : "cattle";
        QTest::addRow("%s: a carcass the copy does not list", sp) << pig << Day << "9" << carcass;
        QTest::addRow("%s: a date the copy does not hold", sp) << pig << "2026-03-09" << "1" << day;
    }
}

// Offline, a registration the day's copy cannot place is refused with its message: nothing is
// journaled and the screen stays where it was; a registration it can place goes on as before.
void TestOffline::nothingJournaledWithoutAPlace()
{
    QFETCH(bool, pig);
    QFETCH(QString, date);
    QFETCH(QString, carcass);
    QFETCH(QString, message);
    Line line;
    line.carcasses(pig, 3);
    auto w = Open(line, pig);
    line.down = true;
    Line::registerTag(*w, Tag(1));
    QVERIFY(w->WorkingOffline());
    QCOMPARE(line.count(State::Waiting), 1);
    VERIFY_MESSAGES(line.msgs);

    line.date = date;
    w->DateChanged();
    w->P.receiveNo = QStringLiteral("1");
    w->P.carcassNo = carcass;
    line.msgs.expectMessage(message);
    Line::registerTag(*w, Tag(2));
    VERIFY_MESSAGES(line.msgs);
    QCOMPARE(line.count(State::Waiting), 1);
    QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, QStringLiteral("1/") + carcass);
    QCOMPARE(w->P.status.word, QStringLiteral("오류"));

    // Back on the day's date and a carcass the copy lists, the next registration is journaled.
    line.date = Day;
    w->DateChanged();
    w->P.receiveNo = QStringLiteral("1");
    w->P.carcassNo = QStringLiteral("3");
    Line::registerTag(*w, Tag(3));
    VERIFY_MESSAGES(line.msgs);
    QCOMPARE(line.count(State::Waiting), 2);
}

// The first entry gets no answer at catch-up (another program's lock on its carcass, say): it
// waits out a pause while the next one is sent; a later entry of the same tag waits with it, so
// the server sees the tag's registrations in the operator's order; after the pause both go.
void TestOffline::oneBlockedEntryHoldsBackOnlyItsOwn()
{
    Line line;
    line.carcasses(true, 3);
    auto w = Open(line, true);
    line.offline->SetRetryPauseMs(100);
    line.down = true;
    Line::registerTag(*w, Tag(1));  // 1/1
    Line::registerTag(*w, Tag(2));  // 1/2
    line.msgs.expectQuestion(QStringLiteral("태그정보에 자료가 등록되어 있습니다. 작업을 계속 하시겠습니까?"), true,
                             QStringLiteral("작업선택"));
    Line::registerTag(*w, Tag(1));  // 1/3, the tag moved on from 1/1
    VERIFY_MESSAGES(line.msgs);
    QCOMPARE(line.count(State::Waiting), 3);

    line.down = false;
    line.failJob = line.jobNo + 1;
    w->CatchUp();
    QCOMPARE(line.bindings(), QStringList{Tag(2) + ":1/2:1"});
    QCOMPARE(line.count(State::Waiting), 2);
    QVERIFY(w->WorkingOffline());
    QVERIFY2(w->P.offline.contains(QStringLiteral("재시도 대기 1건")), qPrintable(w->P.offline));
    QVERIFY2(!w->P.offline.contains(Offline), qPrintable(w->P.offline));  // the server answers: not said to be away

    // Within the pause nothing is tried again; after it, both go in order.
    w->CatchUp();
    QCOMPARE(line.count(State::Waiting), 2);
    QTest::qWait(150);
    w->CatchUp();
    QCOMPARE(line.count(State::Waiting), 0);
    QCOMPARE(line.bindings(), (QStringList{Tag(1) + ":1/3:1", Tag(2) + ":1/2:1"}));
    QCOMPARE(line.audit().size(), 3);
    w->CatchUp();
    QVERIFY(!w->WorkingOffline());
}

// An entry sent two seconds after the operator made it is bound with the operator's moment (on
// the server's clock, here the same as the station's); its audit row carries the sending time.
void TestOffline::sentLaterBoundAtTheOperatorsMoment()
{
    Line line;
    line.carcasses(true, 2);
    auto w = Open(line, true);
    line.down = true;
    const QDateTime made = QDateTime::currentDateTime();
    Line::registerTag(*w, Tag(1));
    QCOMPARE(line.count(State::Waiting), 1);
    QTest::qWait(2000);
    line.down = false;
    const QDateTime sent = QDateTime::currentDateTime();
    w->CatchUp();
    QCOMPARE(line.bindings(), Expected(true, 1));
    const QDateTime boundAt = line.db.scalar(QStringLiteral("select oper_dt from auctag where tag_no = ?"), {Tag(1)})
                                  .toDateTime();
    const QDateTime auditAt =
        line.db.scalar(QStringLiteral("select trans_dt from auclogtag where tag_no = ?"), {Tag(1)}).toDateTime();
    QVERIFY2(qAbs(made.msecsTo(boundAt)) < 1000, qPrintable(boundAt.toString(Qt::ISODateWithMs)));
    QVERIFY2(sent.msecsTo(auditAt) > -1000, qPrintable(auditAt.toString(Qt::ISODateWithMs)));
    QVERIFY(boundAt.msecsTo(auditAt) >= 1500);
}

QTEST_GUILESS_MAIN(TestOffline)
#include "tst_offline.moc"
