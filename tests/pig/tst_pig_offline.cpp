// The pig screen with [database] offline=journal while the server stops answering for real:
// another connection holds the embedded file's write lock (the installation's timeout is 1 s),
// and the screen's catch-up timer runs on the database thread while the test waits with the
// event loop. The orange line says the station is offline and how many registrations wait;
// the screen moves on from its copy of the day; once the server answers the journal is sent
// and the line goes away. A carcass another station bound meanwhile stays a conflict on the
// line, listed in the dialog a touch on the line opens, where it is registered again or
// dropped. With offline=off none of this shows.
#include "tests/common/OfflineLine.h"
#include "tests/pig/PigFixture.h"

#include <QRegularExpression>

using namespace pigtest;
using namespace offlinetest;
using journal::State;

namespace {

const QString T1 = QStringLiteral("41000000001");
const QString T2 = QStringLiteral("41000000002");
const QString T3 = QStringLiteral("41000000003");
const QString Other = QStringLiteral("49000000009");  // what another station binds meanwhile

struct Line : OfflineLine<Fixture> {
    explicit Line(bool journal) : OfflineLine(journal, [](Fixture& f) { f.addShipment(); }) {}
    void registerTag(const QString& tag)
    {
        w.screen->edTagNo->setText(tag);
        w.screen->btnSavClick();
    }
    QString shown() const { return w.screen->pnNo->text() + "/" + w.screen->pnJiNo->text(); }
};

}  // namespace

class TestPigOffline : public QObject {
    Q_OBJECT
private slots:
    void journaledThenSent();
    void conflictResolved_data();
    void conflictResolved();
    void offShowsNothing();
    void typedTagSurvivesTheCatchUp();
};

// The server stops answering: the registration is journaled after the bounded wait, the
// screen moves on, the line shows the waiting count and follows further registrations; once
// the server answers, the catch-up sends every entry once and the line goes away.
void TestPigOffline::journaledThenSent()
{
    Line line(true);
    TfrmPig_F& s = line.open();
    QCOMPARE(line.shown(), QStringLiteral("1/1"));
    QVERIFY(!line.lineShown());
    QVERIFY(s.tmCatchUp && s.tmCatchUp->isActive());

    QVERIFY(line.away());
    line.registerTag(T1);
    VERIFY_MESSAGES(line.w.messages);  // no error box: the registration is kept
    QVERIFY(line.lineShown());
    QCOMPARE(line.line(), Waiting(1));
    QCOMPARE(s.pnOffline->accessibleName(), Waiting(1));
    QCOMPARE(line.shown(), QStringLiteral("1/2"));
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("대기"));
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 1"));
    QCOMPARE(s.pnMsg2->text(), QStringLiteral("대기 : 5"));

    line.registerTag(T2);
    line.registerTag(T3);
    VERIFY_MESSAGES(line.w.messages);
    QCOMPARE(line.line(), Waiting(3));
    QCOMPARE(line.shown(), QStringLiteral("2/4"));
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 3"));
    // The timer keeps trying meanwhile (a try ends after the 1 s timeout), and nothing gets
    // through.
    QTest::qWait(1500);
    QCOMPARE(line.line(), Waiting(3));
    QCOMPARE(line.rows(QStringLiteral("select count(*) from auclogtag")), 0);

    QVERIFY(line.back());
    QTRY_VERIFY_WITH_TIMEOUT(!line.lineShown(), CatchUpWait);
    QCOMPARE(line.bindingOf(T1), QStringLiteral("1:1:1"));
    QCOMPARE(line.bindingOf(T2), QStringLiteral("1:2:1"));
    QCOMPARE(line.bindingOf(T3), QStringLiteral("1:3:1"));
    QCOMPARE(line.rows(QStringLiteral("select count(*) from auctag")), 3);
    QCOMPARE(line.rows(QStringLiteral("select count(*) from auclogtag")), 3);
    QCOMPARE(line.journaled(State::Sent), 3);
    QCOMPARE(line.journaled(State::Waiting), 0);
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 3"));
    VERIFY_MESSAGES(line.w.messages);

    // Online again: the next registration goes straight to the server.
    line.registerTag(QStringLiteral("41000000004"));
    QCOMPARE(line.bindingOf(QStringLiteral("41000000004")), QStringLiteral("2:4:1"));
    QVERIFY(!line.lineShown());
    QCOMPARE(line.journaled(State::Sent), 3);
    QCOMPARE(line.journaled(State::Waiting), 0);
}

void TestPigOffline::conflictResolved_data()
{
    QTest::addColumn<QString>("button");    // touched in the dialog
    QTest::addColumn<bool>("yes");          // the answer to the question of "다시 등록"
    QTest::addColumn<QString>("carcass1");  // the tag carcass 1/1 holds on the server at the end
    QTest::addColumn<bool>("kept");         // the conflict still listed
    QTest::newRow("다시 등록, yes: sent, replacing what the server held") << "btnRetry" << true << T1 << false;
    QTest::newRow("다시 등록, no: kept as it was") << "btnRetry" << false << Other << true;
    QTest::newRow("버리기: dropped, the server keeps its own") << "btnDiscard" << false << Other << false;
}

// Another station binds the journaled carcass while the server is away: the catch-up writes
// nothing of the entry and the line says "충돌 1건"; the dialog lists it with the carcass, the
// tag and what the server holds, and resolves it.
void TestPigOffline::conflictResolved()
{
    QFETCH(QString, button);
    QFETCH(bool, yes);
    QFETCH(QString, carcass1);
    QFETCH(bool, kept);
    Line line(true);
    line.open();

    QVERIFY(line.away());
    line.registerTag(T1);
    QCOMPARE(line.line(), Waiting(1));
    QVERIFY(line.holdCatchUp());
    QVERIFY(line.bindElsewhere(Other, QStringLiteral("2"), 1, 1, QStringLiteral("1")));
    QVERIFY(line.back(true));
    line.resumeCatchUp();
    QTRY_COMPARE_WITH_TIMEOUT(line.line(), OneConflict, CatchUpWait);
    QVERIFY(line.lineShown());
    QCOMPARE(line.bindingOf(Other), QStringLiteral("1:1:1"));  // nothing cleared
    QCOMPARE(line.bindingOf(T1), QString());                   // nothing written
    QCOMPARE(line.rows(QStringLiteral("select count(*) from auclogtag")), 0);

    const QString held = QStringLiteral("지육에 다른 태그 %1 이(가) 등록되어 있습니다").arg(Other);
    if (button == u"btnRetry")
        line.w.messages.expectQuestion(
            QStringLiteral("접수번호 1, 지육번호 1, 태그 %1\n%2\n다시 등록하시겠습니까?").arg(T1, held), yes,
            QStringLiteral("작업선택"));
    QStringList before, after;
    QVERIFY(line.touchLine([&](JournalDialog& d) {
        before = Line::Listed(d);
        d.findChild<QPushButton*>(button)->click();
        after = Line::Listed(d);
    }));
    VERIFY_MESSAGES(line.w.messages);
    QCOMPARE(before.size(), 1);
    const QRegularExpression row(QStringLiteral("^\\d+\\|2026-03-02 접수 1 지육 1\\|%1\\|\\d\\d:\\d\\d:\\d\\d\\|%2$")
                                     .arg(T1, QRegularExpression::escape(held)));
    QVERIFY2(row.match(before.value(0)).hasMatch(), qPrintable(before.value(0)));
    QCOMPARE(after, kept ? before : QStringList());

    // The line: the conflict while it stays; a retried entry is sent by the catch-up.
    if (kept) {
        QTest::qWait(600);
        QCOMPARE(line.line(), OneConflict);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!line.lineShown(), CatchUpWait);
    }
    QCOMPARE(line.bindingOf(carcass1), QStringLiteral("1:1:1"));
    QCOMPARE(line.rows(QStringLiteral("select count(*) from auctag where kill_ymd is not null")), 1);
    QCOMPARE(line.rows(QStringLiteral("select count(*) from auclogtag")), carcass1 == T1 ? 1 : 0);
    QCOMPARE(line.journaled(State::Conflict), kept ? 1 : 0);
    QCOMPARE(line.journaled(State::Waiting), 0);
    VERIFY_MESSAGES(line.w.messages);
}

// offline=off: a registration the server does not answer fails as it always did, with no
// line, no journal file and no catch-up timer.
void TestPigOffline::offShowsNothing()
{
    Line line(false);
    TfrmPig_F& s = line.open();
    QVERIFY(!s.tmCatchUp);
    QVERIFY(line.away());
    line.w.messages.expectMessage(
        QStringLiteral("자료등록 오류입니다! 확인하세요 데이터베이스가 응답하지 않습니다 (1초)"), QString(), true);
    line.registerTag(T1);
    VERIFY_MESSAGES(line.w.messages);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("오류"));
    QCOMPARE(line.shown(), QStringLiteral("1/1"));
    QVERIFY(!line.lineShown());
    QCOMPARE(line.line(), QString());
    QVERIFY(!s.Work().OfflineMode());
    QVERIFY(!QFile::exists(journal::Journal::DefaultPath()));
    QVERIFY(line.back());
}

// A tag typed into edTagNo (a keyboard, a reader that types) stays while the catch-up ticks and
// repaints, offline with entries waiting and the server locked, for ten seconds.
void TestPigOffline::typedTagSurvivesTheCatchUp()
{
    Line line(true);
    TfrmPig_F& s = line.open();
    QVERIFY(line.away());
    line.registerTag(T1);
    QCOMPARE(line.line(), Waiting(1));
    s.edTagNo->clear();
    QTest::keyClicks(s.edTagNo, T2);
    QCOMPARE(s.edTagNo->text(), T2);
    QTest::qWait(10000);
    QCOMPARE(s.edTagNo->text(), T2);
    QCOMPARE(line.line(), Waiting(1));
    VERIFY_MESSAGES(line.w.messages);
    QVERIFY(line.back());
}

QTEST_MAIN(TestPigOffline)
#include "tst_pig_offline.moc"
