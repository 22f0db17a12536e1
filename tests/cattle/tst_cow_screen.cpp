// The cattle screen: a carcass through its whole life, the register command's checks, both tag
// fields holding a tag, the tag-in-use question, the lookup, the breed, sex and side
// selectors, the keys, touches and the focus, and the reset of the left tag field.
#include "tests/cattle/CowWorld.h"
#include "tests/common/Operator.h"

#include <QApplication>
#include <QTest>

using namespace cow;

namespace {
// Each tag is eleven characters long; registerChecks takes ten characters as too short. The five
// ascend from TagA to TagE, and bindings() and the audit query sort by tag_no, so expected lists
// can be written in this order whatever the order of registration.
const QString TagA = QStringLiteral("41000000001");
const QString TagB = QStringLiteral("41000000002");
const QString TagC = QStringLiteral("41000000003");
const QString TagD = QStringLiteral("41000000004");
const QString TagE = QStringLiteral("41000000005");

// Turns the text colour into its name so that QCOMPARE works on two strings and prints both when
// they differ.
QString Colour(const ClickPanel* p)
{
    return p->textColour().name();
}
const QString Red = ui::Red.name();
const QString Blue = ui::Blue.name();
}  // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot named without that ending. Each test slot builds its own World with a fresh
// database, so no test depends on what another one left behind.
class TestCowScreen : public QObject {
    Q_OBJECT
private slots:
    void carcassThroughItsWholeLife();
    void registerChecks_data();
    void registerChecks();
    void bothFieldsHoldATag();
    void tagInUseAnsweredNo();
    void databaseBeforeTheTransaction_data();
    void databaseBeforeTheTransaction();
    void lookup_data();
    void lookup();
    void lookupOfAnUnknownCarcassKeepsTheChosenSide();
    void lookupWithAnEmptyPanel();
    void breedCycle();
    void breedCodeOutsideTheCycle();
    void sexCycle();
    void sideButton();
    void keys_data();
    void keys();
    void typingAfterATouch_data();
    void typingAfterATouch();
    void leftTagReset_data();
    void leftTagReset();
};

// Drives two carcasses from the first read to the finished day through the controller port alone,
// with no button pressed. The registered and waiting counts go 0 and 2, then 1 and 1 after the
// first left half, unchanged after its right half, then 2 and 0 at the end.
void TestCowScreen::carcassThroughItsWholeLife()
{
    World w;
    w.carcass(1, 1, QStringLiteral("11"), QStringLiteral("1"));
    w.carcass(2, 2, QStringLiteral("21"), QStringLiteral("3"));
    // The differing ioGb value 32 keeps this carcass out of the count: the waiting panel shows 2
    // below, not 3, and the work ends after carcass 2.
    w.carcass(2, 3, QStringLiteral("11"), QStringLiteral("1"), QStringLiteral("32"));  // outside the day's work
    TfrmCow_F& s = w.open();

    QCOMPARE(s.pnNo->text(), QStringLiteral("1"));
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("1"));
    QCOMPARE(s.PnPum->text(), QStringLiteral("한우"));
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 0"));
    QCOMPARE(s.pnMsg2->text(), QStringLiteral("대기 : 2"));

    // Left read.
    w.send(Read(TagA));
    QCOMPARE(s.edLTagNo->text(), TagA);
    QCOMPARE(s.pnMsg4->text(), QStringLiteral("좌읽음"));
    QCOMPARE(Colour(s.pnMsg4), Red);
    QCOMPARE(s.Work().Side, registry::Half::Right);

    // Left registered: the right half of the same carcass is next.
    w.send(Request());
    // An entry reads tag, carcass number, half, with 1 for left and 2 for right, so this is TagA
    // on the left half of carcass 1.
    QCOMPARE(w.bindings(), QStringList{TagA + ":1:1"});
    QCOMPARE(s.PnLr->text(), QStringLiteral("우"));
    QCOMPARE(Colour(s.PnLr), Red);
    QCOMPARE(s.pnMsg4->text(), QStringLiteral("좌대기"));
    QCOMPARE(Colour(s.pnMsg4), Blue);
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("1"));
    QCOMPARE(s.edLTagNo->text(), QString());
    // The carcass moves from waiting to registered with its first half, although the right half is
    // still unbound.
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 1"));
    QCOMPARE(s.pnMsg2->text(), QStringLiteral("대기 : 1"));

    // Right read.
    w.send(Read(TagB));
    QCOMPARE(s.edrTagno->text(), TagB);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("우읽음"));
    QCOMPARE(Colour(s.PnMsg3), Red);
    QCOMPARE(s.PnLr->text(), QStringLiteral("우"));

    // Right registered: the next carcass; the registered count stays (the carcass counted once).
    w.send(Request());
    QCOMPARE(w.bindings(), (QStringList{TagA + ":1:1", TagB + ":1:2"}));
    QCOMPARE(s.edrTagno->text(), QString());
    QCOMPARE(s.pnNo->text(), QStringLiteral("2"));
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("2"));
    QCOMPARE(s.PnPum->text(), QStringLiteral("한우(비육)"));
    QCOMPARE(s.PnSex->text(), QStringLiteral("거세"));
    // Finishing the right half resets three things together: the side goes back to left, its panel
    // to blue, and the right status panel from read to waiting. A side left on the right would
    // send the next tag to the wrong half.
    QCOMPARE(s.Work().Side, registry::Half::Left);
    QCOMPARE(s.PnLr->text(), QStringLiteral("좌"));
    QCOMPARE(Colour(s.PnLr), Blue);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("우대기"));
    QCOMPARE(Colour(s.PnMsg3), Blue);
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 1"));
    QCOMPARE(s.pnMsg2->text(), QStringLiteral("대기 : 1"));

    // The day's last carcass.
    w.send(Read(TagC));
    w.send(Request());
    // The left half of carcass 2 already raises the count to 2, before TagD has been read.
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 2"));
    w.send(Read(TagD));
    w.send(Request());
    QCOMPARE(w.bindings(), (QStringList{TagA + ":1:1", TagB + ":1:2", TagC + ":2:1", TagD + ":2:2"}));
    // With no carcass left to move to, both status panels report the end of the work in red, and
    // the number panels keep showing the last carcass instead of going blank.
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("작업완료"));
    QCOMPARE(Colour(s.PnMsg3), Red);
    QCOMPARE(s.pnMsg4->text(), QStringLiteral("작업완료"));
    QCOMPARE(Colour(s.pnMsg4), Red);
    QCOMPARE(s.pnNo->text(), QStringLiteral("2"));
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("2"));
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 2"));
    QCOMPARE(s.pnMsg2->text(), QStringLiteral("대기 : 0"));

    // Every binding has its audit row, with the operator and the note of a new tag.
    QSqlQuery q(w.db.db());
    QVERIFY(q.exec(QStringLiteral("select tag_no, lr_gb, oper_id, err_text from auclogtag order by tag_no")));
    QStringList audit;
    while (q.next())
        audit << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()}
                     .join('|');
    // The number at the end of the note follows the carcass and not the half: both rows of the
    // first carcass end in 1 and both rows of the second in 2.
    QCOMPARE(audit, (QStringList{TagA + "|1|1001|Insert : 1", TagB + "|2|1001|Insert : 1", TagC + "|1|1001|Insert : 2",
                                 TagD + "|2|1001|Insert : 2"}));
    // The binding row carries the operator's name, while the audit row compared above carries the
    // operator's number.
    QCOMPARE(w.db.scalar(QStringLiteral("select count(*) from auctag where oper_nm = '김작업'")).toInt(), 4);
    VERIFY_MESSAGES(w.messages);
}

// Each row spoils one input and leaves the others valid, so the expected message shows which check
// stopped the command. The last two rows spoil both tag fields, because a good tag in either one
// would blur the case.
void TestCowScreen::registerChecks_data()
{
    QTest::addColumn<QString>("receiveNo");
    QTest::addColumn<QString>("carcassNo");
    QTest::addColumn<QString>("breed");
    QTest::addColumn<QString>("sex");
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("message");

    const QString han = QStringLiteral("한우"), am = QStringLiteral("암"), jwa = QStringLiteral("좌");
    QTest::newRow("receive number empty") << ""
                                          << "1" << han << am << jwa << TagA << ""
                                          << "접수번호를 입력하십시요!";
    // Four zeros get the same message as an empty panel, so the check has to go by the numeric
    // value and not merely by whether there is text.
    QTest::newRow("receive number 0") << "0000"
                                      << "1" << han << am << jwa << TagA << ""
                                      << "접수번호를 입력하십시요!";
    // The carcass number here is a single space, which must count as empty.
    QTest::newRow("carcass number empty") << "1"
                                          << " " << han << am << jwa << TagA << ""
                                          << "지육 번호를 입력하십시요!";
    QTest::newRow("carcass number 0") << "1"
                                      << "0" << han << am << jwa << TagA << ""
                                      << "지육 번호를 입력하십시요!";
    // This blanks the name on the panel, not the breed code the screen got from the search, so the
    // check must refuse a breed that has no name to show.
    QTest::newRow("breed without a name") << "1"
                                          << "1"
                                          << "" << am << jwa << TagA << ""
                                          << "품종 구분을 입력하십시요!";
    QTest::newRow("sex empty") << "1"
                               << "1" << han << "" << jwa << TagA << ""
                               << "성별 구분을 입력하십시요!";
    QTest::newRow("side empty") << "1"
                                << "1" << han << am << "" << TagA << ""
                                << "좌,우 구분을 입력하십시요!";
    QTest::newRow("no tag") << "1"
                            << "1" << han << am << jwa << ""
                            << ""
                            << "입력된 태그번호를 확인하십시요!";
    // The tags have ten and eight characters, just under and well under the required eleven.
    QTest::newRow("tags shorter than 11") << "1"
                                          << "1" << han << am << jwa << "4100000000"
                                          << "41000000"
                                          << "입력된 태그번호를 확인하십시요!";
}

// Writes the row's values straight into the panels and tag fields, past the reads and the search,
// and then presses the register button. A refused registration must leave the database, the
// fields, the side and the status panel as they were.
void TestCowScreen::registerChecks()
{
    QFETCH(QString, receiveNo);
    QFETCH(QString, carcassNo);
    QFETCH(QString, breed);
    QFETCH(QString, sex);
    QFETCH(QString, side);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, message);

    World w;
    w.carcass(1, 1);
    TfrmCow_F& s = w.open();
    s.pnNo->setText(receiveNo);
    s.pnJiNo->setText(carcassNo);
    s.PnPum->setText(breed);
    s.PnSex->setText(sex);
    s.PnLr->setText(side);
    s.edLTagNo->setText(left);
    s.edrTagno->setText(right);

    // The expected message has to be scripted before the click, because the box is answered while
    // the click is still being handled.
    w.messages.expectMessage(message);
    s.btnSav->click();

    VERIFY_MESSAGES(w.messages);
    QCOMPARE(w.tagRows(), 0);
    QCOMPARE(w.db.scalar(QStringLiteral("select count(*) from auclogtag")).toInt(), 0);
    // Nothing changed: the fields keep what they held.
    QCOMPARE(s.edLTagNo->text(), left);
    QCOMPARE(s.edrTagno->text(), right);
    // The side held in Work() stays left even in the row that blanks the side panel; the panel's
    // text and the held side are separate values.
    QCOMPARE(s.Work().Side, registry::Half::Left);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("우대기"));
}

// Follows two tags that were read before anything was registered. The register button must take
// one half per press, left first, and must also release the tag from the waiting state, not just
// empty its field.
void TestCowScreen::bothFieldsHoldATag()
{
    World w;
    w.carcass(1, 1);
    // The second carcass gives the screen somewhere to go after the right half; with one carcass
    // the second press would end the day's work instead.
    w.carcass(1, 2);
    TfrmCow_F& s = w.open();
    w.send(Read(TagA));
    w.send(Read(TagB));
    QCOMPARE(s.edLTagNo->text(), TagA);
    QCOMPARE(s.edrTagno->text(), TagB);

    // One press binds the left half; the right tag stays for the next press.
    s.btnSav->click();
    QCOMPARE(w.bindings(), QStringList{TagA + ":1:1"});
    QCOMPARE(s.edLTagNo->text(), QString());
    QCOMPARE(s.edrTagno->text(), TagB);
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("1"));

    s.btnSav->click();
    QCOMPARE(w.bindings(), (QStringList{TagA + ":1:1", TagB + ":1:2"}));
    QCOMPARE(s.edrTagno->text(), QString());
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("2"));

    // The tags the presses took out of their fields no longer wait: the next read fills the
    // left half of the next carcass.
    w.send(Read(TagC));
    // Were TagA and TagB still held as waiting, this read would be dropped as a third tag, and the
    // field would stay empty.
    QCOMPARE(s.edLTagNo->text(), TagC);
    QCOMPARE(s.pnMsg4->text(), QStringLiteral("좌읽음"));
    VERIFY_MESSAGES(w.messages);
}

// Answering No to the tag-in-use question gives up the registration: the tag leaves its field, its
// earlier binding stays, and nothing is written to the audit table.
void TestCowScreen::tagInUseAnsweredNo()
{
    World w;
    w.carcass(1, 1);
    w.carcass(1, 2);
    w.db.addTag(Office, TagA, Day, QStringLiteral("1"), 1, 2, QStringLiteral("1"));  // bound today to carcass 2
    TfrmCow_F& s = w.open();
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("1"));
    w.send(Read(TagA));

    // The false is the scripted answer, No. The question comes up because TagA already has a
    // binding for this day, on carcass 2.
    w.messages.expectQuestion(QStringLiteral("태그정보에 자료가 등록되어 있습니다. 작업을 계속 하시겠습니까?"), false,
                              QStringLiteral("작업선택"));
    s.btnSav->click();

    VERIFY_MESSAGES(w.messages);
    // The text is the plain waiting word without a side, unlike the text the panel shows after
    // opening, which names the right half.
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("대기"));
    QCOMPARE(Colour(s.PnMsg3), Blue);
    QCOMPARE(s.edLTagNo->text(), QString());
    // This is the row the setup inserted, still on carcass 2; carcass 1, shown on the screen, got
    // no binding.
    QCOMPARE(w.bindings(), QStringList{TagA + ":2:1"});
    QCOMPARE(w.db.scalar(QStringLiteral("select count(*) from auclogtag")).toInt(), 0);
}

// A check that cannot ask the database is a failed registration; a half that another station
// binds while the operator answers the question is not bound twice, and the screen moves on.
void TestCowScreen::databaseBeforeTheTransaction_data()
{
    // The event picks the branch in the test below: one value makes the check itself fail, the
    // other lets it pass and changes the database while the question is open.
    QTest::addColumn<QString>("event");
    QTest::newRow("the tag check fails") << "check fails";
    QTest::newRow("another station binds the half meanwhile") << "taken";
}

void TestCowScreen::databaseBeforeTheTransaction()
{
    QFETCH(QString, event);
    World w;
    w.carcass(1, 1);
    w.carcass(1, 2);
    // Carcass 5 is not among the day's two carcasses, so this row makes the tag count as in use
    // without occupying a half that the screen is about to bind.
    w.db.addTag(Office, TagA, Day, QStringLiteral("1"), 1, 5, QStringLiteral("1"));  // bound today elsewhere
    TfrmCow_F& s = w.open();
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("1"));
    w.send(Read(TagA));
    const QString other = QStringLiteral("49999999999");
    if (event == u"check fails") {
        // Taking the table away after the screen has opened and the tag has been read makes the
        // register command the first to meet the error, and the error is a real one from the
        // database.
        w.db.exec(QStringLiteral("alter table auctag rename to auctag_away"));
        w.messages.expectMessage(QStringLiteral("자료등록 오류입니다! 확인하세요 no such table"), QString(), true);
    } else {
        // The other station's row is inserted between the check that raised the question and the
        // operator's Yes. A result remembered from before the question would miss it, so the half
        // must be checked again after the answer; otherwise carcass 1 would get two left tags.
        w.messages
            .expectQuestion(QStringLiteral("태그정보에 자료가 등록되어 있습니다. 작업을 계속 하시겠습니까?"), true,
                            QStringLiteral("작업선택"))
            .whileOpen([&] { w.db.addTag(Office, other, Day, QStringLiteral("1"), 1, 1, QStringLiteral("1")); });
        w.messages.expectMessage(tagging::Workflow::TakenElsewhereText(1, 1));
    }
    s.btnSav->click();
    VERIFY_MESSAGES(w.messages);
    // Holds for both events: neither the failed check nor the half taken meanwhile may leave a
    // transaction open on the connection.
    QVERIFY(!Dm_Grd->InTransaction());
    if (event == u"check fails") {
        QCOMPARE(s.PnMsg3->text(), QStringLiteral("오류"));
        QCOMPARE(Colour(s.PnMsg3), Red);
        // The table must get its name back before bindings() runs. Its query would fail without
        // the table, and the helper would return an empty list.
        w.db.exec(QStringLiteral("alter table auctag_away rename to auctag"));
        QCOMPARE(w.bindings(), QStringList{TagA + ":5:1"});
    } else {
        // Only the other station's binding is new; the screen shows the next carcass, left half.
        QCOMPARE(w.bindings(), (QStringList{TagA + ":5:1", other + ":1:1"}));
        // Despite the Yes, TagA keeps its old binding to carcass 5, and the screen goes on to
        // carcass 2 because the left half of carcass 1 is now taken.
        QCOMPARE(s.pnJiNo->text(), QStringLiteral("2"));
        QCOMPARE(s.PnLr->text(), QStringLiteral("좌"));
    }
    QCOMPARE(w.db.scalar(QStringLiteral("select count(*) from auclogtag")).toInt(), 0);
}

// The rows give the side rule for a lookup that starts on the right. One half bound offers the
// other half, both bound or no binding leads to the left, and a binding on neither half leaves the
// side alone. Answering No keeps the side but clears both number panels.
void TestCowScreen::lookup_data()
{
    QTest::addColumn<int>("carcassNo");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<QString>("question");     // empty: no question
    QTest::addColumn<QString>("side");         // Side afterwards (it is "2" before)
    QTest::addColumn<QString>("receiveNo");    // pnNo afterwards
    QTest::addColumn<QString>("carcassText");  // pnJiNo afterwards
    QTest::addColumn<QString>("breed");

    // The question names the half that is already bound and offers the opposite one.
    const QString left = QStringLiteral("(좌)로 태그정보에 등록되어 있습니다. (우)로 등록 작업을 계속 하시겠습니까?");
    const QString right = QStringLiteral("(우)로 태그정보에 등록되어 있습니다. (좌)로 등록 작업을 계속 하시겠습니까?");
    const QString both = QStringLiteral("태그정보에 (좌)-(우)로 등록되어 있습니다. 작업을 계속 하시겠습니까?");

    // Carcass 10 has TagA on its left half, so Yes leads to the right half, 2, and the panels show
    // receive number 5 and the name of breed code 12.
    QTest::newRow("left bound, Yes") << 10 << true << left << "2"
                                     << "5"
                                     << "10"
                                     << "육우";
    // After No the breed panel still shows the breed of carcass 1, found when the screen opened;
    // the breed of carcass 10 is not shown.
    QTest::newRow("left bound, No") << 10 << false << left << "2"
                                    << ""
                                    << ""
                                    << "한우";
    QTest::newRow("right bound, Yes") << 11 << true << right << "1"
                                      << "5"
                                      << "11"
                                      << "젖소";
    QTest::newRow("right bound, No") << 11 << false << right << "2"
                                     << ""
                                     << ""
                                     << "한우";
    // With both halves bound there is no free one to offer, so Yes starts over at the left half,
    // 1.
    QTest::newRow("both bound, Yes") << 12 << true << both << "1"
                                     << "6"
                                     << "12"
                                     << "교잡우";
    QTest::newRow("both bound, No") << 12 << false << both << "2"
                                    << ""
                                    << ""
                                    << "한우";
    // Without a binding the operator's choice of the right half is not kept: the side goes back to
    // 1 and no question is asked.
    QTest::newRow("no binding") << 13 << true << ""
                                << "1"
                                << "6"
                                << "13"
                                << "기타";
    // A binding row exists but its half is 0, so it matches neither side. No question appears and
    // the side stays at 2, unlike the row above.
    QTest::newRow("bound on neither half") << 14 << true << ""
                                           << "2"
                                           << "7"
                                           << "14"
                                           << "한우(비육)";
}

void TestCowScreen::lookup()
{
    QFETCH(int, carcassNo);
    QFETCH(bool, answerYes);
    QFETCH(QString, question);
    QFETCH(QString, side);
    QFETCH(QString, receiveNo);
    QFETCH(QString, carcassText);
    QFETCH(QString, breed);

    World w;
    w.carcass(1, 1, QStringLiteral("11"), QStringLiteral("1"));
    w.carcass(5, 10, QStringLiteral("12"), QStringLiteral("2"));
    w.carcass(5, 11, QStringLiteral("13"), QStringLiteral("1"));
    w.carcass(6, 12, QStringLiteral("14"), QStringLiteral("3"));
    w.carcass(6, 13, QStringLiteral("19"), QStringLiteral("4"));
    w.carcass(7, 14, QStringLiteral("21"), QStringLiteral("2"));
    w.db.addTag(Office, TagA, Day, QStringLiteral("1"), 5, 10, QStringLiteral("1"));
    w.db.addTag(Office, TagB, Day, QStringLiteral("1"), 5, 11, QStringLiteral("2"));
    w.db.addTag(Office, TagC, Day, QStringLiteral("1"), 6, 12, QStringLiteral("1"));
    w.db.addTag(Office, TagD, Day, QStringLiteral("1"), 6, 12, QStringLiteral("2"));
    w.db.addTag(Office, TagE, Day, QStringLiteral("1"), 7, 14, QStringLiteral("0"));
    TfrmCow_F& s = w.open();
    // Starting on the right is what separates the cases. From the left, a side reset to 1 and a
    // side left untouched would look the same.
    s.btnLrClick();
    QCOMPARE(s.Work().Side, registry::Half::Right);
    s.pnJiNo->setText(QString::number(carcassNo));

    if (!question.isEmpty())
        w.messages.expectQuestion(question, answerYes, QStringLiteral("작업선택"));
    s.btnSch->click();

    VERIFY_MESSAGES(w.messages);
    QCOMPARE(registry::LrGb(s.Work().Side), side);
    QCOMPARE(s.PnLr->text(), side == QLatin1String("1") ? QStringLiteral("좌") : QStringLiteral("우"));
    QCOMPARE(Colour(s.PnLr), side == QLatin1String("1") ? Blue : Red);
    QCOMPARE(s.pnNo->text(), receiveNo);
    QCOMPARE(s.pnJiNo->text(), carcassText);
    QCOMPARE(s.PnPum->text(), breed);
    // The breed and sex selectors end up disabled after either answer; the cancel button enables
    // them again, as breedCycle relies on.
    QVERIFY(!s.btnPum->isEnabled());
    QVERIFY(!s.btnSex->isEnabled());
    // The lookup leaves the status panels and the keypad target alone.
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("우대기"));
    QCOMPARE(s.Work().P.entry, tagging::KeypadTarget::CarcassNo);
}

// Looks up two carcasses that are not in the day's list. For 999 there is no binding, so the
// message comes at once; for 950 a binding raises the question first. The side chosen by that
// answer must survive the failed search.
void TestCowScreen::lookupOfAnUnknownCarcassKeepsTheChosenSide()
{
    World w;
    w.carcass(1, 1);
    w.db.addTag(Office, TagA, Day, QStringLiteral("1"), 9, 950, QStringLiteral("1"));  // bound, yet not shipped today
    TfrmCow_F& s = w.open();

    s.pnJiNo->setText(QStringLiteral("999"));
    w.messages.expectMessage(QStringLiteral("지육번호 : 999는 존재하지 않습니다. 확인하십시요!"));
    s.btnSch->click();
    QCOMPARE(s.pnJiNo->text(), QString());
    QCOMPARE(s.pnNo->text(), QStringLiteral("1"));

    s.pnJiNo->setText(QStringLiteral("950"));
    // The order matters: the question about the binding comes before the search for the carcass,
    // so Yes has moved the side to the right by the time the search finds nothing.
    w.messages
        .expectQuestion(QStringLiteral("(좌)로 태그정보에 등록되어 있습니다. (우)로 등록 작업을 계속 하시겠습니까?"),
                        true, QStringLiteral("작업선택"))
        .expectMessage(QStringLiteral("지육번호 : 950는 존재하지 않습니다. 확인하십시요!"));
    s.btnSch->click();
    VERIFY_MESSAGES(w.messages);
    QCOMPARE(s.pnJiNo->text(), QString());
    QCOMPARE(s.Work().Side, registry::Half::Right);
    QCOMPARE(s.PnLr->text(), QStringLiteral("우"));
}

// A search without a carcass number must stop at its message. The side set beforehand stays on the
// right, and the selectors stay enabled, whereas a completed lookup disables them.
void TestCowScreen::lookupWithAnEmptyPanel()
{
    World w;
    w.carcass(1, 1);
    TfrmCow_F& s = w.open();
    s.btnClr->click();
    s.btnLrClick();
    s.pnJiNoClick();

    w.messages.expectMessage(QStringLiteral("지육번호를 입력하십시요!"));
    s.btnSch->click();
    VERIFY_MESSAGES(w.messages);
    QCOMPARE(s.pnNo->text(), QStringLiteral("1"));
    QCOMPARE(s.Work().Side, registry::Half::Right);
    QVERIFY(s.btnPum->isEnabled());
}

// Nine presses run through the whole cycle, from 11 by way of 12 to 24 and back to 11. Code 15 has
// a name in the test world but is not part of the cycle, so 14 is followed by 19.
void TestCowScreen::breedCycle()
{
    World w;
    w.carcass(1, 1);
    TfrmCow_F& s = w.open();
    s.btnClr->click();  // the selectors are enabled by cancel
    QCOMPARE(s.Work().BreedCode, QStringLiteral("11"));

    const QStringList expected = {"12", "13", "14", "19", "21", "22", "23", "24", "11"};
    QStringList seen;
    for (int i = 0; i < 9; ++i) {
        s.btnPum->click();
        seen << s.Work().BreedCode;
    }
    QCOMPARE(seen, expected);
    QCOMPARE(s.PnPum->text(), QStringLiteral("한우"));
    VERIFY_MESSAGES(w.messages);
}

// A press on a code that the cycle does not contain leaves the code as it is instead of jumping
// into the cycle, but still reads the name from the database again.
void TestCowScreen::breedCodeOutsideTheCycle()
{
    World w;
    w.carcass(1, 1, QStringLiteral("15"), QStringLiteral("2"));  // a code the search read
    TfrmCow_F& s = w.open();
    QCOMPARE(s.Work().BreedCode, QStringLiteral("15"));
    QCOMPARE(s.PnPum->text(), QStringLiteral("수입우"));  // shown when the carcass was found
    // The selector is off after the search. Enabling it directly leaves the found carcass's code
    // 15 in place for the press.
    s.btnPum->setEnabled(true);
    // The stored name changes after the screen has shown the old one, so the new text can appear
    // only if the press queries the table again.
    w.db.exec(QStringLiteral("update auccommon set desc1 = '수입 소' where main_cd = '18' and sub_cd = '15'"));

    s.btnPum->click();
    QCOMPARE(s.Work().BreedCode, QStringLiteral("15"));
    QCOMPARE(s.PnPum->text(), QStringLiteral("수입 소"));  // its name looked up again
}

// Four presses go from 1 through 2, 3 and 4 back to 1. Code and name are compared together, so a
// panel lagging behind the code would show.
void TestCowScreen::sexCycle()
{
    World w;
    w.carcass(1, 1);
    TfrmCow_F& s = w.open();
    s.btnClr->click();
    QCOMPARE(s.PnSex->text(), QStringLiteral("암"));

    QStringList names;
    for (int i = 0; i < 4; ++i) {
        s.btnSex->click();
        names << s.Work().SexCode + ":" + s.PnSex->text();
    }
    QCOMPARE(names, (QStringList{"2:수", "3:거세", "4:프리마틴", "1:암"}));
}

void TestCowScreen::sideButton()
{
    World w;
    w.carcass(1, 1);
    TfrmCow_F& s = w.open();
    QCOMPARE(s.Work().Side, registry::Half::Left);

    s.btnLr->click();
    QCOMPARE(s.Work().Side, registry::Half::Right);
    QCOMPARE(s.PnLr->text(), QStringLiteral("우"));
    QCOMPARE(Colour(s.PnLr), Red);
    // The side decides which field the next read fills; the status panels stay.
    QCOMPARE(s.pnMsg4->text(), QStringLiteral("좌대기"));
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("우대기"));
    // This read fills the right field because the button chose that side, and it then turns the
    // side to left, since the left half is the one still missing.
    w.send(Read(TagA));
    QCOMPARE(s.edrTagno->text(), TagA);
    QCOMPARE(s.edLTagNo->text(), QString());

    s.btnLr->click();
    QCOMPARE(s.Work().Side, registry::Half::Right);  // the read flipped it to "1"; the button flips it back
    s.btnLr->click();
    QCOMPARE(s.Work().Side, registry::Half::Left);
    QCOMPARE(s.PnLr->text(), QStringLiteral("좌"));
    QCOMPARE(Colour(s.PnLr), Blue);
}

// The two counts follow one pattern. A key pressed while Setup.ini is missing opens the settings
// once, and Shift+Alt+F1 opens them once more by itself. That gives 1 and 2 for the shortcut, and
// 0 and 1 for the other keys.
void TestCowScreen::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("control");  // the control that has the focus
    QTest::addColumn<op::Delivery>("delivery");
    QTest::addColumn<int>("withFile");     // settings openings with Setup.ini present
    QTest::addColumn<int>("withoutFile");  // ... and missing
    // Key and modifiers travel through the table as plain integers and are turned back into Qt
    // types where the key is struck.
    const int shiftAlt = int(Qt::ShiftModifier | Qt::AltModifier);
    const int f1 = int(Qt::Key_F1);
    for (const char* control : {"dtdate", "pnNo", "pnJiNo"}) {
        QTest::addRow("Shift+Alt+F1 on %s", control) << f1 << shiftAlt << control << op::Delivery::Window << 1 << 2;
        QTest::addRow("Shift+Alt+F1 handed to %s", control)
            << f1 << shiftAlt << control << op::Delivery::FocusedControl << 1 << 2;
        QTest::addRow("F2 on %s", control) << int(Qt::Key_F2) << 0 << control << op::Delivery::Window << 0 << 1;
    }
    // The modifiers must match exactly: with Ctrl added, or with Shift missing as in the next row,
    // F1 counts as an ordinary key.
    QTest::newRow("Ctrl+Shift+Alt+F1") << f1 << int(shiftAlt | Qt::ControlModifier) << "dtdate" << op::Delivery::Window
                                       << 0 << 1;
    QTest::newRow("Alt+F1") << f1 << int(Qt::AltModifier) << "dtdate" << op::Delivery::Window << 0 << 1;
}

void TestCowScreen::keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, control);
    QFETCH(op::Delivery, delivery);
    QFETCH(int, withFile);
    QFETCH(int, withoutFile);
    World w;
    w.carcass(1, 1);
    // The window has to be really shown, because the focus and key delivery checked here need an
    // active window.
    TfrmCow_F& s = w.openShown();
    // Each opening is the real settings screen, modal, left with "종 료".
    w.onSetup = [&w] { op::VisitSettingsScreen(w.screen.get()); };
    auto* focused = s.findChild<QWidget*>(control);
    QVERIFY(focused);

    // One key down (and up) with the modifiers held; their own key-downs came before.
    auto strike = [&] {
        s.activateWindow();  // back in front after the settings screen
        QVERIFY(QTest::qWaitForWindowActive(&s));
        focused->setFocus();
        QCOMPARE(QApplication::focusWidget(), focused);
        op::Strike(key, Qt::KeyboardModifiers(modifiers), QString(), delivery);
    };
    strike();
    QCOMPARE(w.setupOpenings, withFile);
    // The second strike repeats the same key without Setup.ini. The counter is set back to zero so
    // that the openings of the first strike are not counted again.
    w.work.removeSetup();
    w.setupOpenings = 0;
    strike();
    QCOMPARE(w.setupOpenings, withoutFile);
    VERIFY_MESSAGES(w.messages);
}

void TestCowScreen::typingAfterATouch_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<bool>("doubleClick");
    for (const char* panel : {"pnNo", "pnJiNo", "Panel12", "PnPum", "PnLr", "pnMsg4", "PnMsg3"}) {
        QTest::addRow("a touch on %s", panel) << QString::fromLatin1(panel) << false;
        QTest::addRow("a double-click on %s", panel) << QString::fromLatin1(panel) << true;
    }
}

// Panels are touch targets, not keyboard stops: after a touch on a panel the keyboard still
// works the date picker (the tag fields are the controller's and take no typing).
void TestCowScreen::typingAfterATouch()
{
    QFETCH(QString, panel);
    QFETCH(bool, doubleClick);
    World w;
    w.carcass(1, 1);
    TfrmCow_F& s = w.openShown();
    auto* touched = s.findChild<ClickPanel*>(panel);
    QVERIFY(touched);
    // The date picker holds the focus from the start, so the same check after the touch shows that
    // the panel did not take it.
    QCOMPARE(QApplication::focusWidget(), s.dtdate);
    QTest::mouseClick(touched, Qt::LeftButton);
    if (doubleClick) {
        QTest::mouseDClick(touched, Qt::LeftButton);
        QTest::mouseRelease(touched, Qt::LeftButton);
    }
    QCOMPARE(QApplication::focusWidget(), s.dtdate);
    const QDate before = s.dtdate->date();
    // Up steps the date forward, so a later date proves that the key reached the picker after the
    // touch.
    op::Strike(Qt::Key_Up, Qt::NoModifier, QString(), op::Delivery::Window);
    QVERIFY(s.dtdate->date() > before);
    QCOMPARE(w.setupOpenings, 0);
    VERIFY_MESSAGES(w.messages);
}

void TestCowScreen::leftTagReset_data()
{
    QTest::addColumn<QString>("between");  // the control touched between two double-clicks
    QTest::newRow("nothing between") << QString();
    for (const char* control : {"pnNo", "pnJiNo", "PnLr", "PnPum", "pnMsg4", "PnMsg3", "dtdate"})
        QTest::addRow("a touch on %s between", control) << QString::fromLatin1(control);
}

// Ten double-clicks on the label clear a waiting left tag. The count must survive touches on other
// controls and start again only when the label loses the keyboard focus.
void TestCowScreen::leftTagReset()
{
    QFETCH(QString, between);
    World w;
    w.carcass(1, 1);
    TfrmCow_F& s = w.openShown();
    QWidget* other = between.isEmpty() ? nullptr : s.findChild<QWidget*>(between);
    // A control name that is not found would turn the row into a second copy of the one without a
    // touch, so the test stops here instead.
    QVERIFY(between.isEmpty() || other);
    // A touch on another control after each double-click does not count as leaving the label.
    auto doubleClick = [&] {
        QTest::mouseDClick(s.Panel12, Qt::LeftButton);
        QTest::mouseRelease(s.Panel12, Qt::LeftButton);
        if (other)
            QTest::mouseClick(other, Qt::LeftButton);
    };
    w.send(Read(TagA));
    QCOMPARE(s.edLTagNo->text(), TagA);

    for (int i = 0; i < 9; ++i)
        doubleClick();
    // Nine double-clicks change nothing; the tenth, below, empties the field and the held tag,
    // sets the count back to 0 and changes the status text.
    QCOMPARE(s.edLTagNo->text(), TagA);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("우대기"));
    doubleClick();
    QCOMPARE(s.edLTagNo->text(), QString());
    QCOMPARE(s.Work().TagNo, QString());
    QCOMPARE(s.Work().TagResetClicks, 0);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("대기"));
    QCOMPARE(Colour(s.PnMsg3), Blue);

    // Leaving the label starts the count again. A touch does not give it the focus; only the
    // screen itself can.
    for (int i = 0; i < 5; ++i)
        doubleClick();
    // The five are counted in the row that touches the date picker as well: the label never had
    // the focus, so it could not lose it.
    QCOMPARE(s.Work().TagResetClicks, 5);
    QVERIFY(!s.Panel12->hasFocus());
    // Receiving the focus leaves the count at 5; the reset comes when the focus moves on to the
    // date picker.
    s.Panel12->setFocus();
    QCOMPARE(s.Work().TagResetClicks, 5);
    s.dtdate->setFocus();
    QCOMPARE(s.Work().TagResetClicks, 0);
    VERIFY_MESSAGES(w.messages);
}

// Generates main() with the application object that the widgets need. The moc output is included
// after it because the test class is declared in this source file and not in a header.
QTEST_MAIN(TestCowScreen)
#include "tst_cow_screen.moc"
