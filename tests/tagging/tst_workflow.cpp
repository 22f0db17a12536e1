// The tagging workflow of both species without a window: a QCoreApplication, an embedded
// database and scripted message boxes. Each case starts from a screen opened on a day, runs
// the register command (or the tag reset) and checks what was written, which boxes came, and
// what the screen would show.
#include "db/RunValues.h"
#include "tagging/Workflow.h"
#include "tests/common/TestOperator.h"
#include "tests/common/ScriptedMessages.h"
#include "tests/common/TestDb.h"
#include "tests/tagging/Rows.h"

#include <QSqlQuery>
#include <QTest>

using registry::Half;
using tagging::CattleWorkflow;
using tagging::PigWorkflow;
using tagging::Workflow;

namespace {

const QString Day = QStringLiteral("2026-03-02");
constexpr int Office = 101;
const QString TagA = QStringLiteral("41000000001");
const QString TagB = QStringLiteral("41000000002");

const QString AlreadyBound = QStringLiteral("태그정보에 등록되어 있습니다. 작업을 계속 하시겠습니까?");
const QString TagAlreadyBound = QStringLiteral("태그정보에 자료가 등록되어 있습니다. 작업을 계속 하시겠습니까?");
const QString RegisterError = QStringLiteral("자료등록 오류입니다! 확인하세요 ");

// One station's day: the database, the operator, the boxes, and what the screen would paint.
struct Station {
    TestDb db;
    ScriptedMessages msgs;
    int paints = 0;
    QString date = Day;  // the date picker's

    Station()
    {
        ResetRunValues();
        db.addCommon(QStringLiteral("18"), QStringLiteral("11"), QStringLiteral("한우"));
        db.addCommon(QStringLiteral("12"), QStringLiteral("1"), QStringLiteral("암"));
    }

    tagging::Env env()
    {
        tagging::Env e;
        e.onlineCode = [] { return QString::number(Office); };
        e.date = [this] { return date; };
        e.paint = [this] { ++paints; };
        e.oper = TestOperator;
        return e;
    }

    void pig(int receiveNo, int mtNo) { db.addMeat(Office, Day, QStringLiteral("2"), receiveNo, mtNo); }
    void cattle(int receiveNo, int mtNo)
    {
        db.addMeat(Office, Day, QStringLiteral("1"), receiveNo, mtNo, QStringLiteral("11"), QVariant(),
                   QStringLiteral("11"), QStringLiteral("1"));
    }
    // Another station's binding of the day.
    void bound(const QString& tag, const QString& animal, int receiveNo, int mtNo,
               const QString& lr = QStringLiteral("1"))
    {
        db.addTag(Office, tag, Day, animal, receiveNo, mtNo, lr);
    }

    // "tag:receive/carcass:half" of the day's live bindings, by tag.
    QStringList bindings()
    {
        return TagRows(db.db(), QStringLiteral("select tag_no, receive_no, mt_no, lr_gb from auctag "
                                               "where kill_ymd = '%1' order by tag_no")
                                    .arg(Day));
    }
    int auditRows() { return db.scalar(QStringLiteral("select count(*) from auclogtag")).toInt(); }

    // A pig or a cattle workflow opened on the day.
    std::unique_ptr<Workflow> openFor(bool pig)
    {
        if (pig)
            return open<PigWorkflow>();
        return open<CattleWorkflow>();
    }
    // The tag waiting for the register command: the pig's tag field, the cattle's left half.
    static QString& waitingTag(Workflow& w, bool pig) { return pig ? w.P.tag : w.P.leftTag; }

    template <typename W>
    std::unique_ptr<W> open()
    {
        auto w = std::make_unique<W>(env());
        w->Reset(QDate::fromString(Day, Qt::ISODate));
        w->OpenDay();
        w->CountRefresh();
        return w;
    }
};

// What a case does before the register command while a box is open: another station binds.
enum class Race { None, CarcassBoundDuringQuestion };

}  // namespace

class TestWorkflow : public QObject {
    Q_OBJECT
private slots:
    void pigRegister_data();
    void pigRegister();
    void pigChecksBeforeTheDatabase_data();
    void pigChecksBeforeTheDatabase();
    void cattleRegister_data();
    void cattleRegister();
    void lostRace_data();
    void lostRace();
    void twoStationsOneDay_data();
    void twoStationsOneDay();
    void cattleLostRaceForgetsTheWaitingTag();
    void dateChangeForgetsTheArrival_data();
    void dateChangeForgetsTheArrival();
    void failedTransactionWritesNothing_data();
    void failedTransactionWritesNothing();
    void tagReset_data();
    void tagReset();
};

// --- Pig ---------------------------------------------------------------------------------------------

void TestWorkflow::pigRegister_data()
{
    QTest::addColumn<QString>("existing");     // another binding of the day: "carcass", "tag", "both" or ""
    QTest::addColumn<QList<bool>>("answers");  // the answers to the questions, in order
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QStringList>("after");  // the day's bindings afterwards
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("shown");  // receive/carcass shown afterwards

    const QString fresh = TagA + ":1/1:1";
    QTest::newRow("a free carcass") << "" << QList<bool>{} << QStringList{} << QStringList{fresh} << "대기"
                                    << "1/2";
    QTest::newRow("carcass bound, yes") << "carcass" << QList<bool>{true} << QStringList{AlreadyBound}
                                        << QStringList{fresh} << "대기"
                                        << "1/2";
    QTest::newRow("carcass bound, no") << "carcass" << QList<bool>{false} << QStringList{AlreadyBound}
                                       << QStringList{TagB + ":1/1:1"} << "대기"
                                       << "1/1";
    QTest::newRow("tag bound elsewhere, yes")
        << "tag" << QList<bool>{true} << QStringList{TagAlreadyBound} << QStringList{fresh} << "대기"
        << "1/2";
    QTest::newRow("tag bound elsewhere, no")
        << "tag" << QList<bool>{false} << QStringList{TagAlreadyBound} << QStringList{TagA + ":1/2:1"} << "대기"
        << "1/1";
    QTest::newRow("both, no to the first asks nothing more")
        << "both" << QList<bool>{false} << QStringList{AlreadyBound} << QStringList{TagA + ":1/2:1", TagB + ":1/1:1"}
        << "대기"
        << "1/1";
    QTest::newRow("the last carcass of the day")
        << "last" << QList<bool>{} << QStringList{} << QStringList{fresh, TagB + ":1/2:1"} << "작업완료"
        << "1/1";
}

void TestWorkflow::pigRegister()
{
    QFETCH(QString, existing);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, questions);
    QFETCH(QStringList, after);
    QFETCH(QString, status);
    QFETCH(QString, shown);

    Station st;
    st.pig(1, 1);
    st.pig(1, 2);
    auto w = st.open<PigWorkflow>();
    QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, QStringLiteral("1/1"));
    // Bound after the opening, so the screen still shows carcass 1/1; the operator keys its
    // number in again: a deliberate re-registration, which asks.
    if (existing == u"carcass" || existing == u"both") {
        st.bound(TagB, QStringLiteral("2"), 1, 1);
        w->EmptyEntry(tagging::KeypadTarget::CarcassNo);
        w->Digit(QStringLiteral("1"));
    }
    if (existing == u"tag" || existing == u"both")
        st.bound(TagA, QStringLiteral("2"), 1, 2);
    if (existing == u"last")
        st.bound(TagB, QStringLiteral("2"), 1, 2);
    for (int i = 0; i < questions.size(); ++i)
        st.msgs.expectQuestion(questions[i], answers[i], QStringLiteral("작업선택"));

    w->P.tag = TagA;
    w->Register();

    VERIFY_MESSAGES(st.msgs);
    QCOMPARE(st.bindings(), after);
    QCOMPARE(w->P.status.word, status);
    QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, shown);
    const bool written = after.contains(TagA + ":1/1:1");
    QCOMPARE(st.auditRows(), written ? 1 : 0);
    if (written) {
        QCOMPARE(w->P.registered, QStringLiteral("등록 : %1").arg(existing == u"last" ? 2 : 1));
        QVERIFY(!w->LogText.isEmpty());
    }
}

void TestWorkflow::pigChecksBeforeTheDatabase_data()
{
    QTest::addColumn<QString>("receiveNo");
    QTest::addColumn<QString>("carcassNo");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("message");
    QTest::newRow("no receive number") << ""
                                       << "1" << TagA << "접수번호를 입력하십시요!";
    QTest::newRow("receive number 00") << "00"
                                       << "1" << TagA << "접수번호를 입력하십시요!";
    QTest::newRow("carcass number 0") << "1"
                                      << "0" << TagA << "지육 번호를 입력하십시요!";
    QTest::newRow("a short tag") << "1"
                                 << "1" << TagA.left(10) << "입력된 태그번호를 확인하십시요!";
    QTest::newRow("a long tag") << "1"
                                << "1" << TagA + "1"
                                << "입력된 태그번호를 확인하십시요!";
}

void TestWorkflow::pigChecksBeforeTheDatabase()
{
    QFETCH(QString, receiveNo);
    QFETCH(QString, carcassNo);
    QFETCH(QString, tag);
    QFETCH(QString, message);
    Station st;
    st.pig(1, 1);
    auto w = st.open<PigWorkflow>();
    const tagging::Status before = w->P.status;
    w->P.receiveNo = receiveNo;
    w->P.carcassNo = carcassNo;
    w->P.tag = tag;
    st.msgs.expectMessage(message);
    w->Register();
    VERIFY_MESSAGES(st.msgs);
    QCOMPARE(st.bindings(), QStringList{});
    QCOMPARE(w->P.status, before);
}

// --- Cattle ------------------------------------------------------------------------------------------

void TestWorkflow::cattleRegister_data()
{
    QTest::addColumn<QString>("left");  // the tags waiting for each half
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("existing");  // "tag": TagA is bound to another carcass of the day
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("side");        // the half next (1 left, 2 right)
    QTest::addColumn<QString>("shown");   // receive/carcass shown afterwards
    QTest::addColumn<QString>("status");  // PnMsg3 afterwards

    QTest::newRow("the left half") << TagA << ""
                                   << "" << QList<bool>{} << QStringList{TagA + ":1/1:1"} << 2 << "1/1"
                                   << "우대기";
    QTest::newRow("the right half moves on")
        << "" << TagB << "" << QList<bool>{} << QStringList{TagB + ":1/1:2"} << 1 << "1/2"
        << "우대기";
    QTest::newRow("both waiting: the left goes first")
        << TagA << TagB << "" << QList<bool>{} << QStringList{TagA + ":1/1:1"} << 2 << "1/1"
        << "우대기";
    QTest::newRow("tag bound elsewhere, yes")
        << TagA << ""
        << "tag" << QList<bool>{true} << QStringList{TagA + ":1/1:1"} << 2 << "1/1"
        << "우대기";
    QTest::newRow("tag bound elsewhere, no")
        << TagA << ""
        << "tag" << QList<bool>{false} << QStringList{TagA + ":1/2:1"} << 1 << "1/1"
        << "대기";
}

void TestWorkflow::cattleRegister()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, existing);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, after);
    QFETCH(int, side);
    QFETCH(QString, shown);
    QFETCH(QString, status);

    Station st;
    st.cattle(1, 1);
    st.cattle(1, 2);
    auto w = st.open<CattleWorkflow>();
    QCOMPARE(w->P.breed, QStringLiteral("한우"));
    if (existing == u"tag")
        st.bound(TagA, QStringLiteral("1"), 1, 2);
    for (bool yes : answers)
        st.msgs.expectQuestion(TagAlreadyBound, yes, QStringLiteral("작업선택"));
    w->P.leftTag = left;
    w->P.rightTag = right;

    w->Register();

    VERIFY_MESSAGES(st.msgs);
    QCOMPARE(st.bindings(), after);
    QCOMPARE(registry::LrGb(w->Side), QString::number(side));
    QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, shown);
    QCOMPARE(w->P.status.word, status);
    // The half registered leaves its field; the other one keeps waiting.
    if (!left.isEmpty() && !answers.contains(false))
        QCOMPARE(w->P.rightTag, right);
}

// --- Both ----------------------------------------------------------------------------------------------

void TestWorkflow::lostRace_data()
{
    QTest::addColumn<bool>("pig");
    QTest::newRow("pig") << true;
    QTest::newRow("cattle") << false;
}

// Another station binds the carcass (half) shown while this one waits in its question about
// the tag: nothing is written, nothing of the other station's is cleared, the screen says which
// carcass was taken and moves on to the next untagged one.
void TestWorkflow::lostRace()
{
    QFETCH(bool, pig);
    Station st;
    const QString animal = pig ? QStringLiteral("2") : QStringLiteral("1");
    for (int mt = 1; mt <= 3; ++mt)
        pig ? st.pig(1, mt) : st.cattle(1, mt);
    std::unique_ptr<Workflow> w = st.openFor(pig);
    st.bound(TagA, animal, 1, 3);  // the tag is bound elsewhere: the question comes
    st.msgs.expectQuestion(TagAlreadyBound, true, QStringLiteral("작업선택")).whileOpen([&] {
        st.bound(TagB, animal, 1, 1);
    });
    st.msgs.expectMessage(Workflow::TakenElsewhereText(1, 1));
    Station::waitingTag(*w, pig) = TagA;

    w->Register();

    VERIFY_MESSAGES(st.msgs);
    QCOMPARE(st.bindings(), (QStringList{TagA + ":1/3:1", TagB + ":1/1:1"}));
    QCOMPARE(st.auditRows(), 0);
    QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, QStringLiteral("1/2"));
}

void TestWorkflow::dateChangeForgetsTheArrival_data()
{
    QTest::addColumn<bool>("pig");
    QTest::newRow("pig") << true;
    QTest::newRow("cattle") << false;
}

// The screen moved to carcass 1/1 of the day by itself; the operator picks another date, on
// which 1/1 was bound long before. Registering there is a deliberate re-registration, not a
// race lost on the first date: the pig's first confirmation is asked and, on yes, the binding
// of the new date is replaced; the cattle half is repaired as a bound half always is.
void TestWorkflow::dateChangeForgetsTheArrival()
{
    QFETCH(bool, pig);
    Station st;
    const QString animal = pig ? QStringLiteral("2") : QStringLiteral("1");
    const QString later = QStringLiteral("2026-03-03");
    for (const QString& ymd : {Day, later})
        for (int mt = 1; mt <= 2; ++mt)
            st.db.addMeat(Office, ymd, animal, 1, mt, QStringLiteral("11"), QStringLiteral("1"), QStringLiteral("11"),
                          QStringLiteral("1"));
    st.db.addTag(Office, TagB, later, animal, 1, 1, QStringLiteral("1"));
    std::unique_ptr<Workflow> w = st.openFor(pig);
    QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, QStringLiteral("1/1"));

    st.date = later;
    w->DateChanged();
    if (pig)
        st.msgs.expectQuestion(AlreadyBound, true, QStringLiteral("작업선택"));
    Station::waitingTag(*w, pig) = TagA;
    w->TagNo = TagA;
    w->Register();

    VERIFY_MESSAGES(st.msgs);
    QCOMPARE(TagRows(st.db.db(), QStringLiteral("select tag_no, receive_no, mt_no, lr_gb from auctag "
                                               "where kill_ymd = '%1' order by tag_no")
                                    .arg(later)),
             QStringList{TagA + ":1/1:1"});
    QCOMPARE(st.auditRows(), 1);
}

void TestWorkflow::twoStationsOneDay_data()
{
    QTest::addColumn<bool>("pig");
    QTest::newRow("pig") << true;
    QTest::newRow("cattle") << false;
}

// Two stations open on the same next untagged carcass; the first binds it. The second's read
// is a lost race: no question, nothing written, nothing of the first's cleared, the tag
// forgotten, the next carcass shown. Keying the carcass in again is deliberate: it asks.
void TestWorkflow::twoStationsOneDay()
{
    QFETCH(bool, pig);
    Station st;
    const QString animal = pig ? QStringLiteral("2") : QStringLiteral("1");
    for (int mt = 1; mt <= 3; ++mt)
        pig ? st.pig(1, mt) : st.cattle(1, mt);
    std::unique_ptr<Workflow> first = st.openFor(pig);
    std::unique_ptr<Workflow> second = st.openFor(pig);
    QString& firstTag = Station::waitingTag(*first, pig);
    QString& secondTag = Station::waitingTag(*second, pig);
    firstTag = TagA;
    first->Register();
    QCOMPARE(st.bindings(), QStringList{TagA + ":1/1:1"});

    secondTag = TagB;
    second->TagNo = TagB;
    if (pig)
        static_cast<PigWorkflow*>(second.get())->Recent.FiFo(TagB);  // handed over by the intake
    st.msgs.expectMessage(Workflow::TakenElsewhereText(1, 1));
    second->Register();
    VERIFY_MESSAGES(st.msgs);
    QCOMPARE(st.bindings(), QStringList{TagA + ":1/1:1"});
    QCOMPARE(st.auditRows(), 1);
    QCOMPARE(second->P.receiveNo + "/" + second->P.carcassNo, QStringLiteral("1/2"));
    QCOMPARE(secondTag, QString());
    QCOMPARE(second->TagNo, QString());
    if (pig)  // a new read of the tag registers again
        QVERIFY(!static_cast<PigWorkflow*>(second.get())->Recent.IsRecent(TagB));

    // The operator keys carcass 1 in on purpose: the existing binding is asked about.
    if (pig) {
        auto* w = static_cast<PigWorkflow*>(second.get());
        w->EmptyEntry(tagging::KeypadTarget::CarcassNo);
        w->Digit(QStringLiteral("1"));
        st.msgs.expectQuestion(AlreadyBound, false, QStringLiteral("작업선택"));
    } else {
        auto* w = static_cast<CattleWorkflow*>(second.get());
        w->SelectEntry(tagging::KeypadTarget::CarcassNo);
        w->Digit(QStringLiteral("1"));
        st.msgs.expectQuestion(TagAlreadyBound, false, QStringLiteral("작업선택"));
        secondTag = TagA;  // the half's own binding is repaired without a question; the tag is asked about
    }
    if (pig)
        secondTag = TagB;
    second->Register();
    VERIFY_MESSAGES(st.msgs);
    QCOMPARE(st.bindings(), QStringList{TagA + ":1/1:1"});
}

// The left half of carcass 1 goes to another station while this one has both halves' tags
// waiting: neither tag is carried to carcass 2, and the next request registers nothing.
void TestWorkflow::cattleLostRaceForgetsTheWaitingTag()
{
    Station st;
    for (int mt = 1; mt <= 3; ++mt)
        st.cattle(1, mt);
    auto w = st.open<CattleWorkflow>();
    QVERIFY(w->TagRead(TagA));
    QVERIFY(w->TagRead(TagB));
    QCOMPARE(w->P.leftTag + "|" + w->P.rightTag, TagA + "|" + TagB);
    st.bound(QStringLiteral("41000000777"), QStringLiteral("1"), 1, 1, QStringLiteral("1"));

    st.msgs.expectMessage(Workflow::TakenElsewhereText(1, 1));
    QVERIFY(w->RegisterWaitingHalf([&] { w->Register(); }));
    VERIFY_MESSAGES(st.msgs);
    QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, QStringLiteral("1/2"));
    QCOMPARE(w->P.leftTag + "|" + w->P.rightTag, QStringLiteral("|"));
    QCOMPARE(w->LeftTag + "|" + w->RightTag, QStringLiteral("|"));
    QCOMPARE(w->P.side.word, QStringLiteral("좌"));

    // The controller's next request finds nothing waiting: nothing is bound to carcass 2.
    QVERIFY(!w->RegisterWaitingHalf([&] { w->Register(); }));
    QCOMPARE(st.bindings(), QStringList{QStringLiteral("41000000777:1/1:1")});
    // Read again, the right tag goes to carcass 2's left half, as the operator sees it.
    QVERIFY(w->TagRead(TagB));
    QVERIFY(w->RegisterWaitingHalf([&] { w->Register(); }));
    QCOMPARE(st.bindings(), (QStringList{TagB + ":1/2:1", QStringLiteral("41000000777:1/1:1")}));
}

void TestWorkflow::failedTransactionWritesNothing_data()
{
    QTest::addColumn<bool>("pig");
    QTest::newRow("pig") << true;
    QTest::newRow("cattle") << false;
}

void TestWorkflow::failedTransactionWritesNothing()
{
    QFETCH(bool, pig);
    Station st;
    pig ? st.pig(1, 1) : st.cattle(1, 1);
    std::unique_ptr<Workflow> w = st.openFor(pig);
    // The audit table refuses every row: the binding written before it must go with it.
    st.db.exec(QStringLiteral(
        "create trigger refuse before insert on auclogtag begin select raise(abort, 'audit refused'); end"));
    Station::waitingTag(*w, pig) = TagA;
    st.msgs.expectMessage(RegisterError + QStringLiteral("audit refused"), QString(), true);

    w->Register();

    VERIFY_MESSAGES(st.msgs);
    QCOMPARE(st.bindings(), QStringList{});
    QCOMPARE(w->P.status, (tagging::Status{QStringLiteral("오류"), colours::Red}));
    QCOMPARE(w->P.receiveNo + "/" + w->P.carcassNo, QStringLiteral("1/1"));
    QCOMPARE(w->P.waiting, QStringLiteral("대기 : 1"));
}

void TestWorkflow::tagReset_data()
{
    QTest::addColumn<bool>("pig");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("pig, nine") << true << 9 << false;
    QTest::newRow("pig, ten") << true << 10 << true;
    QTest::newRow("cattle, nine") << false << 9 << false;
    QTest::newRow("cattle, ten") << false << 10 << true;
}

void TestWorkflow::tagReset()
{
    QFETCH(bool, pig);
    QFETCH(int, clicks);
    QFETCH(bool, cleared);
    Station st;
    pig ? st.pig(1, 1) : st.cattle(1, 1);
    std::unique_ptr<Workflow> w = st.openFor(pig);
    QString& field = Station::waitingTag(*w, pig);
    field = TagA;
    w->TagNo = TagA;
    w->P.status = tagging::Status{QStringLiteral("읽음"), colours::Red};
    // Leaving the label starts the count again.
    for (int i = 0; i < 5; ++i)
        w->TagResetClick();
    w->TagResetExit();
    for (int i = 0; i < clicks; ++i)
        w->TagResetClick();
    QCOMPARE(field.isEmpty(), cleared);
    QCOMPARE(w->TagNo.isEmpty(), cleared);
    QCOMPARE(w->P.status.word, cleared ? QStringLiteral("대기") : QStringLiteral("읽음"));
    QCOMPARE(w->TagResetClicks, cleared ? 0 : clicks);
}

QTEST_GUILESS_MAIN(TestWorkflow)
#include "tst_workflow.moc"
