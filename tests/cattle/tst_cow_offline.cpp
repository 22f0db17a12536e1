// The cattle screen with [database] offline=journal while the server stops answering for real
// (another connection holds the embedded file's write lock; the timeout is 1 s), where it
// differs from the pig screen: each half is one journal entry, the screen moves from the left
// half to the right and then to the next carcass from its copy of the day, and the count of
// registered carcasses grows with the first half only. A half another station bound
// meanwhile is listed with its side, and resolving it touches that half alone.
#include "tests/cattle/CowWorld.h"
#include "tests/common/OfflineLine.h"

using namespace cow;
using namespace offlinetest;
using journal::State;

namespace {

const QString T1 = QStringLiteral("52000000001");
const QString T2 = QStringLiteral("52000000002");
const QString Other = QStringLiteral("59000000009");  // what another station binds meanwhile

struct Line : OfflineLine<World> {
    explicit Line(bool journal)
        : OfflineLine(journal, [](World& w) {
              w.carcass(1, 1);
              w.carcass(1, 2);
              w.carcass(2, 3);
          })
    {
    }
    // A read for the half the screen waits for, registered.
    void registerTag(const QString& tag)
    {
        TfrmCow_F& s = *w.screen;
        (s.Work().Side == registry::Half::Left ? s.edLTagNo : s.edrTagno)->setText(tag);
        s.btnSavClick();
    }
    QString shown() const
    {
        return w.screen->pnNo->text() + "/" + w.screen->pnJiNo->text() + " " + w.screen->PnLr->text();
    }
};

}  // namespace

class TestCowOffline : public QObject {
    Q_OBJECT
private slots:
    void halvesJournaledThenSent();
    void conflictOnAHalf_data();
    void conflictOnAHalf();
};

void TestCowOffline::halvesJournaledThenSent()
{
    Line line(true);
    TfrmCow_F& s = line.open();
    QCOMPARE(line.shown(), QStringLiteral("1/1 좌"));
    QVERIFY(line.away());

    line.registerTag(T1);
    VERIFY_MESSAGES(line.w.messages);
    QCOMPARE(line.line(), Waiting(1));
    QCOMPARE(line.shown(), QStringLiteral("1/1 우"));
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 1"));
    QCOMPARE(s.pnMsg2->text(), QStringLiteral("대기 : 2"));

    line.registerTag(T2);
    VERIFY_MESSAGES(line.w.messages);
    QCOMPARE(line.line(), Waiting(2));
    QCOMPARE(line.shown(), QStringLiteral("1/2 좌"));
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 1"));
    QCOMPARE(line.rows(QStringLiteral("select count(*) from auctag")), 0);

    QVERIFY(line.back());
    QTRY_VERIFY_WITH_TIMEOUT(!line.lineShown(), CatchUpWait);
    QCOMPARE(line.bindingOf(T1), QStringLiteral("1:1:1"));
    QCOMPARE(line.bindingOf(T2), QStringLiteral("1:1:2"));
    QCOMPARE(line.rows(QStringLiteral("select count(*) from auclogtag")), 2);
    QCOMPARE(line.journaled(State::Sent), 2);
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 1"));
    QCOMPARE(s.pnMsg2->text(), QStringLiteral("대기 : 2"));
    VERIFY_MESSAGES(line.w.messages);
}

void TestCowOffline::conflictOnAHalf_data()
{
    QTest::addColumn<bool>("all");      // both at once ("모두 다시 등록"), or the conflict dropped first
    QTest::addColumn<QString>("left");  // the tag the left half of carcass 1 holds at the end
    QTest::newRow("모두 다시 등록: the left half replaced") << true << T1;
    QTest::newRow("버리기, then the right half sent: the left kept as the server had it") << false << Other;
}

// Both halves journaled; another station binds the left one meanwhile. The left comes back as
// a conflict and the right half, registered after it from the same view, is held with it: the
// carcass never ends with one half from each station's journal without the operator's say.
// Both are listed; the operator registers both again at once (asked first), or drops the
// conflict and sends the right half.
void TestCowOffline::conflictOnAHalf()
{
    QFETCH(bool, all);
    QFETCH(QString, left);
    Line line(true);
    line.open();
    QVERIFY(line.away());
    line.registerTag(T1);
    line.registerTag(T2);
    QCOMPARE(line.line(), Waiting(2));
    QVERIFY(line.holdCatchUp());
    QVERIFY(line.bindElsewhere(Other, QStringLiteral("1"), 1, 1, QStringLiteral("1")));
    QVERIFY(line.back(true));
    line.resumeCatchUp();
    QTRY_COMPARE_WITH_TIMEOUT(line.line(), QStringLiteral("충돌 2건 — 눌러서 확인하십시오"), CatchUpWait);
    QCOMPARE(line.bindingOf(T2), QString());
    QCOMPARE(line.bindingOf(Other), QStringLiteral("1:1:1"));
    QCOMPARE(line.bindingOf(T1), QString());

    const QString held = QStringLiteral("지육에 다른 태그 %1 이(가) 등록되어 있습니다").arg(Other);
    QStringList listed;
    if (all) {
        line.w.messages.expectQuestion(QStringLiteral("충돌 2건을 모두 다시 등록하시겠습니까?\n"
                                                      "서버에 있는 것을 이 단말기의 등록으로 바꿉니다."),
                                       true, QStringLiteral("작업선택"));
        QVERIFY(line.touchLine([&](JournalDialog& d) {
            listed = Line::Listed(d);
            d.findChild<QPushButton*>(QStringLiteral("btnRetryAll"))->click();
        }));
    } else {
        QVERIFY(line.touchLine([&](JournalDialog& d) {
            listed = Line::Listed(d);
            d.findChild<QPushButton*>(QStringLiteral("btnDiscard"))->click();
            const QStringList rest = Line::Listed(d);
            QCOMPARE(rest.size(), 1);
            const QString note = rest.value(0).section(u'|', 4);
            line.w.messages.expectQuestion(
                QStringLiteral("접수번호 1, 지육번호 1, 태그 %1\n%2\n다시 등록하시겠습니까?").arg(T2, note), true,
                QStringLiteral("작업선택"));
            d.findChild<QPushButton*>(QStringLiteral("btnRetry"))->click();
        }));
    }
    VERIFY_MESSAGES(line.w.messages);
    QCOMPARE(listed.size(), 2);
    QVERIFY2(listed.value(0).contains(QStringLiteral("|2026-03-02 접수 1 지육 1 좌|%1|").arg(T1)),
             qPrintable(listed.value(0)));
    QVERIFY2(listed.value(0).endsWith(u'|' + held), qPrintable(listed.value(0)));
    QVERIFY2(listed.value(1).contains(QStringLiteral("|2026-03-02 접수 1 지육 1 우|%1|").arg(T2)),
             qPrintable(listed.value(1)));
    QVERIFY2(listed.value(1).contains(QStringLiteral("보류")), qPrintable(listed.value(1)));

    QTRY_VERIFY_WITH_TIMEOUT(!line.lineShown(), CatchUpWait);
    QCOMPARE(line.bindingOf(left), QStringLiteral("1:1:1"));
    QCOMPARE(line.bindingOf(T2), QStringLiteral("1:1:2"));
    QCOMPARE(line.rows(QStringLiteral("select count(*) from auctag where kill_ymd is not null")), 2);
    QCOMPARE(line.rows(QStringLiteral("select count(*) from auclogtag")), left == T1 ? 2 : 1);
    QCOMPARE(line.journaled(State::Waiting), 0);
    QCOMPARE(line.journaled(State::Conflict), 0);
    VERIFY_MESSAGES(line.w.messages);
}

QTEST_MAIN(TestCowOffline)
#include "tst_cow_offline.moc"
