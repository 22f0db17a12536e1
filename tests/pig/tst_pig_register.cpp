// The pig screen's register command and lookup: the checks, the two questions, the binding
// through one transaction, the move to the next carcass, a database that refuses the write,
// a database that fails after the commit, and the lookup of a receive number.
#include "tests/pig/PigFixture.h"

using namespace pigtest;

namespace {

// Eleven digits, the length the register command accepts. The rows with ten digits below are
// refused by it.
const QString Tag = QStringLiteral("41000000001");
// Q1 comes up when the carcass on the screen already has a tag, Q2 when the tag is bound to a
// carcass of the same day. The two texts differ by one word, so a mix-up would be easy to miss. A
// tag bound on an earlier day raises neither.
const QString Q1 = QStringLiteral("태그정보에 등록되어 있습니다. 작업을 계속 하시겠습니까?");
const QString Q2 = QStringLiteral("태그정보에 자료가 등록되어 있습니다. 작업을 계속 하시겠습니까?");
const QString Choose = QStringLiteral("작업선택");
// Ends in a space because the database's own text follows it. registerCommand also compares a
// row's message with this constant to recognise the failure case.
const QString DbFailure = QStringLiteral("자료등록 오류입니다! 확인하세요 ");

// "tag@date@receive:carcass"
void BindAll(Fixture& f, const QStringList& bindings)
{
    // For "40000000000@" + Today + "@1:1" the parts are the tag, the date and "1:1", and the last
    // is cut at the colon into receive number 1 and carcass 1. The date moves to the end because
    // f.bind takes it last. Nothing checks the form, so a string must hold both '@' signs.
    for (const QString& b : bindings) {
        const QStringList p = b.split('@');
        f.bind(p[0], p[2].section(':', 0, 0).toInt(), p[2].section(':', 1, 1).toInt(), p[1]);
    }
}

}  // namespace

// Qt Test runs a slot ending in _data first and then the slot of the same name once for each row
// it added. Each run builds its own Fixture, so a renamed table or a trigger is set up within the
// run that needs it.
class TestPigRegister : public QObject {
    Q_OBJECT
private slots:
    void registerCommand_data();
    void registerCommand();
    void failureAfterTheCommit();
    void databaseBeforeTheTransaction_data();
    void databaseBeforeTheTransaction();
    void lookup_data();
    void lookup();
    void databaseErrorReadsKoreanFirst();
};

// The shipment of the fixture gives receive number 1 the carcasses 1 to 3, receive number 2 the
// carcasses 4 and 5, and receive number 3 the carcass 6. The two counts in a row therefore add up
// to 6. Rows with a refused input come first, then the bindings and their questions, then the end
// of the day and the failing database.
void TestPigRegister::registerCommand_data()
{
    QTest::addColumn<QStringList>("bound");     // bindings before: "tag@date@receive:carcass"
    QTest::addColumn<QString>("receive");       // pnNo
    QTest::addColumn<QString>("carcass");       // pnJiNo
    QTest::addColumn<QString>("tag");           // edTagNo
    QTest::addColumn<QStringList>("boxes");     // "Q1:yes", "Q2:no", "M:text"
    QTest::addColumn<bool>("refuseAudit");      // the database refuses the audit row
    QTest::addColumn<QString>("status");        // PnMsg3 afterwards ("읽음" = not touched)
    QTest::addColumn<QStringList>("bindings");  // "tag=receive:carcass" afterwards ("" none)
    QTest::addColumn<QString>("note");          // err_text of the audit row ("" no row)
    QTest::addColumn<QString>("panels");        // "pnNo/pnJiNo" afterwards
    QTest::addColumn<QString>("counts");        // "pnMsg1|pnMsg2" afterwards

    const QString t = Tag;
    // The test itself puts this status on the screen before the touch, so finding it afterwards
    // shows that the command gave up before it changed the status.
    const QString untouched = QStringLiteral("읽음");
    const QString noRv = QStringLiteral("M:접수번호를 입력하십시요!");
    const QString noMt = QStringLiteral("M:지육 번호를 입력하십시요!");
    const QString badTag = QStringLiteral("M:입력된 태그번호를 확인하십시요!");
    const QString fresh = QStringLiteral("등록 : 0|대기 : 6");
    const QString one = QStringLiteral("등록 : 1|대기 : 5");

    // The expected binding "41000000001=" has nothing after the equals sign, which stands for a
    // tag without a carcass. The panels read "/1" because the empty receive number is joined in
    // front of the slash.
    QTest::newRow("receive number empty")
        << QStringList{} << ""
        << "1" << t << QStringList{noRv} << false << untouched << QStringList{t + "="} << ""
        << "/1" << fresh;
    QTest::newRow("receive number 0") << QStringList{} << "0"
                                      << "1" << t << QStringList{noRv} << false << untouched << QStringList{t + "="}
                                      << ""
                                      << "0/1" << fresh;
    // The text "00" is refused like "0", so a comparison with the single character would not be
    // enough.
    QTest::newRow("receive number 00") << QStringList{} << "00"
                                       << "1" << t << QStringList{noRv} << false << untouched << QStringList{t + "="}
                                       << ""
                                       << "00/1" << fresh;
    QTest::newRow("carcass number empty")
        << QStringList{} << "1"
        << "" << t << QStringList{noMt} << false << untouched << QStringList{t + "="} << ""
        << "1/" << fresh;
    QTest::newRow("carcass number 0") << QStringList{} << "1"
                                      << "0" << t << QStringList{noMt} << false << untouched << QStringList{t + "="}
                                      << ""
                                      << "1/0" << fresh;
    QTest::newRow("tag of 10") << QStringList{} << "1"
                               << "1"
                               << "4100000000" << QStringList{badTag} << false << untouched
                               << QStringList{"4100000000="} << ""
                               << "1/1" << fresh;
    // With its leading space the text has 11 characters and would pass a length check made before
    // trimming. Trimmed, it has 10 and is refused.
    QTest::newRow("tag of 10 after trimming")
        << QStringList{} << "1"
        << "1"
        << " 4100000000" << QStringList{badTag} << false << untouched << QStringList{"4100000000="} << ""
        << "1/1" << fresh;

    // The tag is new to the table, so the note says insert and gives the carcass it was bound to.
    // Carcass 2 is the next one untagged.
    QTest::newRow("new tag, untagged carcass")
        << QStringList{} << "1"
        << "1" << t << QStringList{} << false << "대기" << QStringList{t + "=1:1"} << "insert : 1"
        << "1/2" << one;
    // The binding and the move work with the numbers, 1:1 and then 1/2, while the note keeps the
    // carcass text as it stood in the panel, "01".
    QTest::newRow("numbers trimmed") << QStringList{} << " 1 "
                                     << "01" << t << QStringList{} << false << "대기" << QStringList{t + "=1:1"}
                                     << "insert : 01"
                                     << "1/2" << one;
    // Yes releases the old tag and binds the new one. One carcass is tagged before and after, so
    // the count stays at 1.
    QTest::newRow("carcass bound, Yes") << QStringList{"40000000000@" + Today + "@1:1"} << "1"
                                        << "1" << t << QStringList{"Q1:yes"} << false << "대기"
                                        << QStringList{t + "=1:1", "40000000000="} << "insert : 1"
                                        << "1/2" << one;
    // A No is not an error: the status goes to waiting in blue, nothing is written and the screen
    // stays on the carcass.
    QTest::newRow("carcass bound, No") << QStringList{"40000000000@" + Today + "@1:1"} << "1"
                                       << "1" << t << QStringList{"Q1:no"} << false << "대기"
                                       << QStringList{t + "=", "40000000000=1:1"} << ""
                                       << "1/1" << one;
    // The tag moves from 1:3 to 1:1. For an update the note gives the carcass the tag came from,
    // here 3, not the one it went to.
    QTest::newRow("tag bound elsewhere, Yes")
        << QStringList{t + "@" + Today + "@1:3"} << "1"
        << "1" << t << QStringList{"Q2:yes"} << false << "대기" << QStringList{t + "=1:1"} << "update : 3"
        << "1/2" << one;
    QTest::newRow("tag bound elsewhere, No")
        << QStringList{t + "@" + Today + "@1:3"} << "1"
        << "1" << t << QStringList{"Q2:no"} << false << "대기" << QStringList{t + "=1:3"} << ""
        << "1/1" << one;
    // The question about the carcass comes before the one about the tag. Two bindings exist
    // before; the old tag is released and the other moves, which leaves one.
    QTest::newRow("both, Yes and Yes") << QStringList{"40000000000@" + Today + "@1:1", t + "@" + Today + "@1:3"} << "1"
                                       << "1" << t << QStringList{"Q1:yes", "Q2:yes"} << false << "대기"
                                       << QStringList{t + "=1:1", "40000000000="} << "update : 3"
                                       << "1/2" << one;
    // The first No ends the command, so Q2 must not come up. Both bindings stay and the counts,
    // read when the screen opened, are 2 and 4.
    QTest::newRow("both, No to the first")
        << QStringList{"40000000000@" + Today + "@1:1", t + "@" + Today + "@1:3"} << "1"
        << "1" << t << QStringList{"Q1:no"} << false << "대기" << QStringList{t + "=1:3", "40000000000=1:1"} << ""
        << "1/1" << QStringLiteral("등록 : 2|대기 : 4");
    // Both questions come up although nothing would change hands, since the carcass has a tag and
    // the tag has a carcass. The note's number is 0 here, not 1.
    QTest::newRow("the tag again for its own carcass")
        << QStringList{t + "@" + Today + "@1:1"} << "1"
        << "1" << t << QStringList{"Q1:yes", "Q2:yes"} << false << "대기" << QStringList{t + "=1:1"} << "update : 0"
        << "1/2" << one;
    // No question is asked, yet the note still records the earlier carcass, 50.
    QTest::newRow("tag from an earlier day")
        << QStringList{t + "@" + Yesterday + "@5:50"} << "1"
        << "1" << t << QStringList{} << false << "대기" << QStringList{t + "=1:1"} << "update : 50"
        << "1/2" << one;
    // Five of six carcasses are bound beforehand, so this registration finishes the day. There is
    // no next carcass to show: the panels stay on 3/6 and the status says the work is complete, in
    // red.
    QTest::newRow("last untagged carcass")
        << QStringList{"40000000001@" + Today + "@1:1", "40000000002@" + Today + "@1:2",
                       "40000000003@" + Today + "@1:3", "40000000004@" + Today + "@2:4",
                       "40000000005@" + Today + "@2:5"}
        << "3"
        << "6" << t << QStringList{} << false << "작업완료" << QStringList{t + "=3:6"} << "insert : 6"
        << "3/6" << QStringLiteral("등록 : 6|대기 : 0");
    // By the time the audit row is refused the old tag has been agreed to be released. Both
    // changes have to be undone together: the new tag ends up unbound and the old one still holds
    // 1:1.
    QTest::newRow("the database refuses the audit row") << QStringList{"40000000000@" + Today + "@1:1"} << "1"
                                                        << "1" << t << QStringList{"Q1:yes", "M:" + DbFailure} << true
                                                        << "오류" << QStringList{t + "=", "40000000000=1:1"} << ""
                                                        << "1/1" << one;
}

// Bindings and the trigger are set up before the screen opens, since creation reads the day and
// its counts. The panel texts are set after it, because creation fills them. The expected boxes
// are queued before the touch, as they are answered while the click is still being handled.
void TestPigRegister::registerCommand()
{
    QFETCH(QStringList, bound);
    QFETCH(QString, receive);
    QFETCH(QString, carcass);
    QFETCH(QString, tag);
    QFETCH(QStringList, boxes);
    QFETCH(bool, refuseAudit);
    QFETCH(QString, status);
    QFETCH(QStringList, bindings);
    QFETCH(QString, note);
    QFETCH(QString, panels);
    QFETCH(QString, counts);

    Fixture f;
    f.addShipment();
    BindAll(f, bound);
    // SQLite's raise(abort) makes the insert into auclogtag fail with the given text, which then
    // has to appear in the error box.
    if (refuseAudit)
        f.db.exec(QStringLiteral("create trigger refuse_audit before insert on auclogtag "
                                 "begin select raise(abort, 'audit refused'); end"));
    TfrmPig_F& s = f.open();
    VERIFY_MESSAGES(f.messages);  // creation on a day with bindings may have asked nothing

    s.pnNo->setText(receive);
    s.pnJiNo->setText(carcass);
    s.edTagNo->setText(tag);
    TagScreen::SetStatus(s.PnMsg3, QStringLiteral("읽음"), ui::Red);
    // "Q1:yes" becomes the first question answered with Yes, and "M:text" a message whose text
    // starts after the two characters of the prefix.
    for (const QString& b : boxes) {
        if (b.startsWith(QLatin1String("M:")))
            f.messages.expectMessage(b.mid(2), QString(), b.mid(2) == DbFailure);
        else
            f.messages.expectQuestion(b.startsWith(QLatin1String("Q1")) ? Q1 : Q2, b.endsWith(QLatin1String("yes")),
                                      Choose);
    }

    QTest::mouseClick(s.btnSav, Qt::LeftButton);

    VERIFY_MESSAGES(f.messages);
    // The queued expectation holds just the fixed beginning of the error text, so the database's
    // reason after it is checked here against the message that was shown.
    if (refuseAudit)
        QVERIFY2(f.messages.seen().last().endsWith(DbFailure + QStringLiteral("audit refused"))
                     || f.messages.seen().last().contains(DbFailure + QStringLiteral("audit refused")),
                 qPrintable(f.messages.seen().last()));
    QCOMPARE(s.PnMsg3->text(), status);
    // Waiting is the one status shown in blue. The other three a row can expect, read, error and
    // complete, are red.
    const QColor colour = status == QStringLiteral("대기") ? ui::Blue : ui::Red;
    QCOMPARE(s.PnMsg3->textColour(), colour);
    for (const QString& b : bindings)
        QCOMPARE(f.bindingOf(b.section('=', 0, 0)), b.section('=', 1));
    // A registration that goes through leaves one audit row. A refused input, a No or a rolled
    // back write leaves none.
    const int logRows = f.count(QStringLiteral("select count(*) from auclogtag"));
    QCOMPARE(logRows, note.isEmpty() ? 0 : 1);
    if (!note.isEmpty()) {
        QCOMPARE(f.db.scalar(QStringLiteral("select err_text from auclogtag")).toString(), note);
        QCOMPARE(f.db.scalar(QStringLiteral("select oper_id from auclogtag")).toString(), f.oper.id);
        // The table is searched with the trimmed tag, the form in which the command stores it.
        QCOMPARE(f.db.scalar(QStringLiteral("select oper_nm from auctag where tag_no = ?"), {tag.trimmed()}).toString(),
                 f.oper.name);
        // Joining the two columns lets one comparison check both: lr_gb is 1 and animal_cd is 2,
        // the animal code this screen works with.
        QCOMPARE(f.db.scalar(QStringLiteral("select lr_gb || animal_cd from auctag where tag_no = ?"), {tag.trimmed()})
                     .toString(),
                 QStringLiteral("12"));
    }
    QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), panels);
    QCOMPARE(s.pnMsg1->text() + "|" + s.pnMsg2->text(), counts);
    // Nothing of a failed attempt stays open.
    QVERIFY(!Dm_Grd->InTransaction());
    // The command neither clears the tag field nor talks to the controller.
    QCOMPARE(s.edTagNo->text(), tag);
    // The one write is the link check sent when the screen opened, so anything the command sent
    // would show up as a second entry.
    QCOMPARE(f.port->writes, QList<QByteArray>{LinkCheck});
    QCOMPARE(s.Work().P.entry, tagging::KeypadTarget::ReceiveNo);
}

// What the database does between the operator's touch and the transaction: a check that
// cannot be asked is a failed registration; a carcass that another station binds while the
// operator answers the question is not bound twice, and the screen moves on.
void TestPigRegister::databaseBeforeTheTransaction_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("the carcass check fails") << "check fails";
    QTest::newRow("another station binds the carcass meanwhile") << "taken";
}

// In both rows carcass 1:1 is free at the moment of the touch and the tag sits on 1:3, so without
// the event the run would be a plain move after Q2.
void TestPigRegister::databaseBeforeTheTransaction()
{
    QFETCH(QString, event);
    Fixture f;
    f.addShipment();
    f.bind(Tag, 1, 3);  // the tag is bound to 1:3: the register command asks before going on
    TfrmPig_F& s = f.open();
    VERIFY_MESSAGES(f.messages);
    s.pnNo->setText(QStringLiteral("1"));
    s.pnJiNo->setText(QStringLiteral("1"));
    s.edTagNo->setText(Tag);
    s.Intake().Recent().FiFo(Tag);  // as the controller's register request leaves it
    TagScreen::SetStatus(s.PnMsg3, QStringLiteral("읽음"), ui::Red);

    if (event == u"check fails") {
        // Without the table the first look at the bindings fails, before a transaction has been
        // started.
        f.db.exec(QStringLiteral("alter table auctag rename to auctag_away"));
        f.messages.expectMessage(DbFailure + QStringLiteral("no such table"), QString(), true);
    } else {
        const QString other = QStringLiteral("49999999999");
        // The other tag is bound while the question is open, after the carcass was found free and
        // before anything is written. Bound any earlier, it would raise Q1 instead. The Yes lets
        // the command go on to the point where it has to notice the change.
        f.messages.expectQuestion(Q2, true, Choose).whileOpen([&] { f.bind(other, 1, 1); });
        f.messages.expectMessage(tagging::Workflow::TakenElsewhereText(1, 1));
    }
    QTest::mouseClick(s.btnSav, Qt::LeftButton);
    VERIFY_MESSAGES(f.messages);
    QVERIFY(!Dm_Grd->InTransaction());

    if (event == u"check fails") {
        QCOMPARE(s.PnMsg3->text(), QStringLiteral("오류"));
        QCOMPARE(s.PnMsg3->textColour(), ui::Red);
        QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("1/1"));
        // The table has to be back under its name before the bindings can be read.
        f.db.exec(QStringLiteral("alter table auctag_away rename to auctag"));
        QCOMPARE(f.bindingOf(Tag), QStringLiteral("1:3"));
        QCOMPARE(f.count(QStringLiteral("select count(*) from auclogtag")), 0);
        return;
    }
    // Nothing of this station's attempt was written: the other station's binding stands alone.
    QCOMPARE(f.bindingOf(Tag), QStringLiteral("1:3"));
    QCOMPARE(f.bindingOf(QStringLiteral("49999999999")), QStringLiteral("1:1"));
    // A tag that holds a carcass has kill_ymd set, so this counts the tags on carcass 1 and would
    // give 2 after a double binding.
    QCOMPARE(f.count(QStringLiteral("select count(*) from auctag where kill_ymd is not null and mt_no = 1")), 1);
    QCOMPARE(f.count(QStringLiteral("select count(*) from auclogtag")), 0);
    // The next untagged carcass is shown; a new read of the tag registers again.
    QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("1/2"));
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("대기"));
    // The tag was put in the list of recent reads above. Left there, it would count as a repeat
    // when read again.
    QVERIFY(!s.Intake().Recent().IsRecent(Tag));
}

// The registration has a part that is committed and a part that follows it, the search for the
// next carcass and the counts. The test breaks the second part alone and checks that the first
// survives, then repairs the table and registers again.
void TestPigRegister::failureAfterTheCommit()
{
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("1/1"));
    s.edTagNo->setText(Tag);
    // The next-carcass search and the counts read the shipment table, the binding does not.
    f.db.exec(QStringLiteral("alter table aucmeat rename to aucmeat_away"));
    // No text is given here. The check on the last message seen, two lines further down, makes
    // sure that it names the missing table.
    f.messages.expectMessage(QString(), QString(), true);  // the general error display
    QTest::mouseClick(s.btnSav, Qt::LeftButton);
    VERIFY_MESSAGES(f.messages);
    QVERIFY(f.messages.seen().last().contains(QStringLiteral("aucmeat")));

    // The binding stays; the screen stays on the carcass just registered and says so.
    QCOMPARE(f.bindingOf(Tag), QStringLiteral("1:1"));
    QCOMPARE(f.count(QStringLiteral("select count(*) from auclogtag")), 1);
    QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("1/1"));
    QCOMPARE(s.PnDonPi->text(), QStringLiteral("박피"));
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("오류"));
    QVERIFY(!Dm_Grd->InTransaction());
    // The counts could not be read: the last ones stay.
    QCOMPARE(s.pnMsg1->text() + "|" + s.pnMsg2->text(), QStringLiteral("등록 : 0|대기 : 6"));

    // With the database back, the next registration moves on as usual and re-reads the counts:
    // the carcass is bound already, so the operator is asked.
    f.db.exec(QStringLiteral("alter table aucmeat_away rename to aucmeat"));
    // A second tag goes to the same carcass 1:1, since the screen did not move on. It replaces the
    // first one, so two registrations end with a count of 1 and 5 left waiting.
    s.edTagNo->setText(QStringLiteral("41000000002"));
    f.messages.expectQuestion(Q1, true, Choose);
    QTest::mouseClick(s.btnSav, Qt::LeftButton);
    VERIFY_MESSAGES(f.messages);
    QCOMPARE(f.bindingOf(QStringLiteral("41000000002")), QStringLiteral("1:1"));
    QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("1/2"));
    QCOMPARE(s.pnMsg1->text() + "|" + s.pnMsg2->text(), QStringLiteral("등록 : 1|대기 : 5"));
}

// The lookup takes the receive number from pnNo and shows its lowest untagged carcass, its skin
// type and its carcass range. An empty message means that no box may come up.
void TestPigRegister::lookup_data()
{
    QTest::addColumn<QStringList>("bound");
    QTest::addColumn<QString>("receive");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("carcass");  // pnJiNo afterwards
    QTest::addColumn<QString>("skin");     // PnDonPi afterwards
    QTest::addColumn<QString>("range");    // pnjistno..pnjiedno afterwards

    const QString rv = QStringLiteral("접수번호를 입력하십시요!");
    // Carcass 1 is bound, so 2 is shown. The range still covers the whole receive number, tagged
    // carcasses included.
    QTest::newRow("lowest untagged of receive 1")
        << QStringList{"40000000001@" + Today + "@1:1"} << "1" << QString() << "2"
        << "박피"
        << "1..3";
    QTest::newRow("scalded") << QStringList{} << "3" << QString() << "6"
                             << "탕박"
                             << "6..6";
    // Carcass 4 is bound, but under receive number 9. It still counts as untagged for receive
    // number 2, so the match has to use both numbers.
    QTest::newRow("a binding under another receive number does not count")
        << QStringList{"40000000001@" + Today + "@9:4"} << "2" << QString() << "4"
        << "박피"
        << "4..5";
    // With nothing left the carcass panel shows 0, while the skin type and the range are still
    // filled in.
    QTest::newRow("all tagged") << QStringList{"40000000004@" + Today + "@2:4", "40000000005@" + Today + "@2:5"} << "2"
                                << QStringLiteral("접수번호 : 2번의 작업이 완료되었습니다!") << "0"
                                << "박피"
                                << "4..5";
    // A receive number without carcasses gives the same message as a finished one. The range 0..0
    // tells them apart.
    QTest::newRow("unknown receive 12") << QStringList{} << "12"
                                        << QStringLiteral("접수번호 : 12번의 작업이 완료되었습니다!") << "0"
                                        << "박피"
                                        << "0..0";
    // The input is refused before anything is looked up, so carcass 1 and the range 1..3 are what
    // creation left there.
    QTest::newRow("empty") << QStringList{} << "" << rv << "1"
                           << "박피"
                           << "1..3";
    QTest::newRow("0") << QStringList{} << "0" << rv << "1"
                       << "박피"
                       << "1..3";
}

void TestPigRegister::lookup()
{
    QFETCH(QStringList, bound);
    QFETCH(QString, receive);
    QFETCH(QString, message);
    QFETCH(QString, carcass);
    QFETCH(QString, skin);
    QFETCH(QString, range);

    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    // Binding after the screen has opened lets each row start from carcass 1/1 with counts of 0
    // and 6. The unchanged counts at the end then show that a lookup does not read them again.
    BindAll(f, bound);
    const QString counts = s.pnMsg1->text() + "|" + s.pnMsg2->text();
    s.pnNo->setText(receive);
    TagScreen::SetStatus(s.PnMsg3, QStringLiteral("읽음"), ui::Red);
    if (!message.isEmpty())
        f.messages.expectMessage(message);
    QTest::mouseClick(s.btnSch, Qt::LeftButton);
    VERIFY_MESSAGES(f.messages);
    QCOMPARE(s.pnNo->text(), receive);
    QCOMPARE(s.pnJiNo->text(), carcass);
    QCOMPARE(s.PnDonPi->text(), skin);
    QCOMPARE(s.pnjistno->text() + ".." + s.pnjiedno->text(), range);
    // Status, counts, receive range and entry field stay as they were.
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("읽음"));
    QCOMPARE(s.pnMsg1->text() + "|" + s.pnMsg2->text(), counts);
    QCOMPARE(s.pnstno->text() + ".." + s.pnedno->text(), QStringLiteral("1..3"));
    QCOMPARE(s.Work().P.entry, tagging::KeypadTarget::ReceiveNo);
}

// A database error outside the register command goes to the general error display: Korean
// first, then the database's own text.
void TestPigRegister::databaseErrorReadsKoreanFirst()
{
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    VERIFY_MESSAGES(f.messages);
    // Renamed after the screen has opened, because creation reads this table too. The receive
    // number 2 passes the input check, so the lookup gets as far as its query.
    f.db.exec(QStringLiteral("alter table aucmeat rename to aucmeat_away"));
    s.pnNo->setText(QStringLiteral("2"));
    f.messages.expectMessage(QStringLiteral("데이터베이스 오류입니다! 확인하세요\nno such table: aucmeat"), QString(),
                             true);
    QTest::mouseClick(s.btnSch, Qt::LeftButton);
    VERIFY_MESSAGES(f.messages);
}

// Supplies main() with an application object and runs the slots. The moc file has to be included
// below it because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestPigRegister)
#include "tst_pig_register.moc"
