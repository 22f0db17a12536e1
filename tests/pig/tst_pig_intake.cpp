// The pig screen's tag intake on a fake port: a tag read and the register request with their
// answers, lamp signals and circle colours; the recent-tag memory; requests without a tag and
// short tags; frames that are ignored; and register requests arriving while a question of the
// register command is open.
#include "tests/pig/PigFixture.h"

#include <QCoreApplication>

using namespace pigtest;

namespace {

const QString Q1 = QStringLiteral("태그정보에 등록되어 있습니다. 작업을 계속 하시겠습니까?");

QString TagOf(int n)
{
    return QStringLiteral("4%1").arg(n, 10, 10, QLatin1Char('0'));
}

QByteArray Read(const QString& tag)
{
    return TagRead(tag.toLatin1());
}

using Writes = QList<QByteArray>;

}  // namespace

class TestPigIntake : public QObject {
    Q_OBJECT
private slots:
    void readThenRegister();
    void sameTagAgainIsRefused();
    void recentTags_data();
    void recentTags();
    void tenthDistinctTagPushesOutTheFirst();
    void requestWithoutTag();
    void shortTag();
    void otherFrames_data();
    void otherFrames();
    void requestWhileAQuestionIsOpenWaits_data();
    void requestWhileAQuestionIsOpenWaits();
    void requestDuringALookupWaits();
};

void TestPigIntake::readThenRegister()
{
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    const QString tag = TagOf(1);
    f.port->writes.clear();

    // Tag read: shown, lamp signal 2, answered.
    f.port->inject(Read(tag));
    QCOMPARE(s.edTagNo->text(), tag);
    QCOMPARE(s.Work().TagNo, tag);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("읽음"));
    QCOMPARE(s.PnMsg3->textColour(), ui::Red);
    QCOMPARE(s.Shape1->penColour(), QColor(Qt::yellow));
    QCOMPARE(f.port->writes, (Writes{Lamp2, AnswerC}));
    QVERIFY(s.link()->tmLamp.isActive());
    QCOMPARE(s.link()->tmLamp.interval(), Lamp.toInt());
    QCOMPARE(f.bindingOf(tag), QString());

    // Register request: answered, registered as by the button, blue circle, lamp signal 2.
    f.port->writes.clear();
    f.port->inject(RegisterRequest);
    QCOMPARE(f.port->writes, (Writes{AnswerB, Lamp2}));
    QCOMPARE(f.bindingOf(tag), QStringLiteral("1:1"));
    QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("1/2"));
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 1"));
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("대기"));
    QCOMPARE(s.Shape1->penColour(), QColor(Qt::blue));
    QCOMPARE(s.edTagNo->text(), QString());
    QCOMPARE(s.Work().TagNo, QString());
    QCOMPARE(s.link()->assembler().RxCount(), 0);
    for (std::uint8_t b : s.link()->assembler().RxBuffer())
        QCOMPARE(int(b), 0);
    QVERIFY(s.Intake().Recent().IsRecent(tag));

    // One lamp time later the lamp goes off.
    f.port->writes.clear();
    s.link()->tmLampTimer();
    QCOMPARE(f.port->writes, Writes{LampOff});
    QVERIFY(!s.link()->tmLamp.isActive());
    VERIFY_MESSAGES(f.messages);
}

void TestPigIntake::sameTagAgainIsRefused()
{
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    const QString tag = TagOf(1);
    f.port->inject(Read(tag) + RegisterRequest);
    QCOMPARE(f.bindingOf(tag), QStringLiteral("1:1"));

    f.port->inject(Read(tag));
    QCOMPARE(s.edTagNo->text(), tag);
    f.port->writes.clear();
    f.port->inject(RegisterRequest);
    QCOMPARE(f.port->writes, Writes{AnswerB});  // no lamp signal
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("대기"));
    QCOMPARE(s.PnMsg3->textColour(), ui::Blue);
    QCOMPARE(f.count(QStringLiteral("select count(*) from auclogtag")), 1);
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("2"));
    QCOMPARE(s.edTagNo->text(), QString());

    // "취 소" forgets the recent tags: the same read reaches the register command again.
    QTest::mouseClick(s.btnClr, Qt::LeftButton);
    f.messages.expectQuestion(QStringLiteral("태그정보에 자료가 등록되어 있습니다. 작업을 계속 하시겠습니까?"), false,
                              QStringLiteral("작업선택"));
    f.port->inject(Read(tag) + RegisterRequest);
    VERIFY_MESSAGES(f.messages);
    QCOMPARE(f.bindingOf(tag), QStringLiteral("1:1"));
}

void TestPigIntake::recentTags_data()
{
    QTest::addColumn<int>("added");         // tags 1..added handed over, in order
    QTest::addColumn<QList<int>>("again");  // tags handed over again afterwards
    QTest::addColumn<bool>("clear");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("recent");  // tags remembered as recent afterwards
    QTest::addColumn<QList<int>>("free");    // tags not remembered afterwards

    QTest::newRow("empty") << 0 << QList<int>{} << false << 0 << QList<int>{} << QList<int>{1};
    QTest::newRow("nine tags are all remembered")
        << 9 << QList<int>{} << false << 9 << QList<int>{1, 5, 9} << QList<int>{10};
    QTest::newRow("the tenth pushes out the first")
        << 10 << QList<int>{} << false << 9 << QList<int>{2, 10} << QList<int>{1};
    QTest::newRow("twelve keep the last nine")
        << 12 << QList<int>{} << false << 9 << QList<int>{4, 12} << QList<int>{1, 2, 3};
    QTest::newRow("a tag held already is not added again")
        << 3 << QList<int>{1, 2} << false << 3 << QList<int>{1, 3} << QList<int>{4};
    QTest::newRow("cleared") << 5 << QList<int>{} << true << 0 << QList<int>{} << QList<int>{1, 5};
}

void TestPigIntake::recentTags()
{
    QFETCH(int, added);
    QFETCH(QList<int>, again);
    QFETCH(bool, clear);
    QFETCH(int, count);
    QFETCH(QList<int>, recent);
    QFETCH(QList<int>, free);

    RecentTags r;
    for (int i = 1; i <= added; ++i)
        r.FiFo(TagOf(i));
    for (int i : again)
        r.FiFo(TagOf(i));
    if (clear)
        r.Clear();
    QCOMPARE(r.RecentCount(), count);
    QCOMPARE(r.Slot(count), QString());  // the slot after the last tag is always empty
    for (int i : recent)
        QVERIFY2(r.IsRecent(TagOf(i)), qPrintable(TagOf(i)));
    for (int i : free)
        QVERIFY2(!r.IsRecent(TagOf(i)), qPrintable(TagOf(i)));
    if (count > 0)
        QCOMPARE(r.Slot(count - 1), TagOf(added));  // the newest tag is the last one held
}

void TestPigIntake::tenthDistinctTagPushesOutTheFirst()
{
    // Every registration is declined: declined tags are remembered all the same.
    Fixture f;
    f.addShipment();
    f.bind(QStringLiteral("40000000000"), 1, 1);
    TfrmPig_F& s = f.open();
    s.pnJiNo->setText(QStringLiteral("1"));
    for (int i = 1; i <= 10; ++i) {
        f.messages.expectQuestion(Q1, false);
        f.port->inject(Read(TagOf(i)) + RegisterRequest);
    }
    VERIFY_MESSAGES(f.messages);
    // The second tag is still recent: refused without a question.
    f.port->inject(Read(TagOf(2)));
    f.port->writes.clear();
    f.port->inject(RegisterRequest);
    QCOMPARE(f.port->writes, Writes{AnswerB});
    // The first one has left the memory: it reaches the register command again.
    f.messages.expectQuestion(Q1, false);
    f.port->inject(Read(TagOf(1)) + RegisterRequest);
    VERIFY_MESSAGES(f.messages);
    QCOMPARE(f.count(QStringLiteral("select count(*) from auclogtag")), 0);
}

void TestPigIntake::requestWithoutTag()
{
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    f.port->writes.clear();
    f.port->inject(RegisterRequest);
    QCOMPARE(f.port->writes, (Writes{AnswerB, Lamp1}));
    QCOMPARE(s.Shape1->penColour(), QColor(Qt::red));
    QCOMPARE(f.count(QStringLiteral("select count(*) from auclogtag")), 0);
    VERIFY_MESSAGES(f.messages);
}

void TestPigIntake::shortTag()
{
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    f.port->writes.clear();
    f.port->inject(TagRead(QByteArray("12345") + QByteArray(6, '\0')));
    QCOMPARE(s.Work().TagNo, QStringLiteral("12345"));
    QCOMPARE(s.edTagNo->text(), QStringLiteral("12345"));
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("태그오류"));
    QCOMPARE(s.PnMsg3->textColour(), ui::Red);
    QCOMPARE(f.port->writes, (Writes{Lamp1, AnswerC}));
    QVERIFY(s.Shape1->penColour() != QColor(Qt::yellow));

    // Its register request has nothing to register.
    f.port->writes.clear();
    f.port->inject(RegisterRequest);
    QCOMPARE(f.port->writes, (Writes{AnswerB, Lamp1}));
    QCOMPARE(s.Shape1->penColour(), QColor(Qt::red));
    QCOMPARE(s.edTagNo->text(), QString());
    VERIFY_MESSAGES(f.messages);
}

void TestPigIntake::otherFrames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QString>("message");

    QByteArray badCheck = Read(TagOf(1));
    badCheck[badCheck.size() - 1] = char(badCheck[badCheck.size() - 1] ^ 0x01);
    QByteArray badRequest = RegisterRequest;
    badRequest[badRequest.size() - 1] = char(0xFE);
    QTest::newRow("link frame") << Frame('a', '0') << Writes{AnswerA} << QString();
    QTest::newRow("link frame of 6 bytes") << Frame('a', '0', "1") << Writes{} << QString();
    QTest::newRow("lamp frame") << Frame('d', '3') << Writes{AnswerD} << QString();
    QTest::newRow("lamp frame of 6 bytes") << Frame('d', '3', "1") << Writes{} << QString();
    QTest::newRow("tag read with a wrong check byte") << badCheck << Writes{} << QString();
    QTest::newRow("register request with a wrong check byte") << badRequest << Writes{} << QString();
    QTest::newRow("tag field without its second colon") << Frame('c', '0', ":41000000001") << Writes{} << QString();
    QTest::newRow("tag field of 12") << Frame('c', '0', ":410000000011:") << Writes{} << QString();
    QTest::newRow("empty tag field") << TagRead(QByteArray(11, '\0')) << Writes{} << QString();
    QTest::newRow("another letter") << Frame('f', '0') << Writes{} << QString();
    QTest::newRow("controller error") << Frame('e', '0') << Writes{}
                                      << QStringLiteral("컨트롤러 원인불명, 에러발생. 컨트롤러를 점검하십시요!");
}

void TestPigIntake::otherFrames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Writes, writes);
    QFETCH(QString, message);
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    const QString stuck = QStringLiteral("4999999999");
    s.edTagNo->setText(stuck);
    s.Work().TagNo = stuck;
    f.port->writes.clear();
    if (!message.isEmpty())
        f.messages.expectMessage(message);
    f.port->inject(bytes);
    QCOMPARE(f.port->writes, writes);
    // None of them touches the tag, the status word or the day's work (an empty tag field
    // empties the tag, as every well-formed tag field is shown).
    const bool empties = bytes == TagRead(QByteArray(11, '\0'));
    QCOMPARE(s.edTagNo->text(), empties ? QString() : stuck);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("대기"));
    QCOMPARE(f.count(QStringLiteral("select count(*) from auclogtag")), 0);
    VERIFY_MESSAGES(f.messages);
}

void TestPigIntake::requestWhileAQuestionIsOpenWaits_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("register command started by the controller") << false;
    QTest::newRow("register command started by the button") << true;
}

void TestPigIntake::requestWhileAQuestionIsOpenWaits()
{
    QFETCH(bool, byButton);
    Fixture f;
    f.addShipment();
    f.bind(QStringLiteral("40000000000"), 1, 1);
    TfrmPig_F& s = f.open();
    s.pnJiNo->setText(QStringLiteral("1"));  // a carcass with a tag: the command asks
    const QString first = TagOf(1);
    const QString second = TagOf(2);
    if (byButton)
        s.edTagNo->setText(first);
    else
        f.port->inject(Read(first));
    f.port->writes.clear();

    QString firstDuring = QStringLiteral("?"), secondDuring = QStringLiteral("?"), shownDuring;
    f.messages.expectQuestion(Q1, true).whileOpen([&] {
        // The controller reads the next tag and asks for it while the operator decides.
        f.port->inject(Read(second) + RegisterRequest);
        firstDuring = f.bindingOf(first);
        secondDuring = f.bindingOf(second);
        shownDuring = s.edTagNo->text();
    });
    if (byButton)
        QTest::mouseClick(s.btnSav, Qt::LeftButton);
    else
        f.port->inject(RegisterRequest);

    // Nothing of the waiting frames was handled inside the question.
    QCOMPARE(firstDuring, QString());
    QCOMPARE(secondDuring, QString());
    QCOMPARE(shownDuring, first);
    // Afterwards they are handled, in order: the second tag goes to the next carcass.
    QTRY_COMPARE(f.bindingOf(second), QStringLiteral("1:2"));
    QCOMPARE(f.bindingOf(first), QStringLiteral("1:1"));
    QCOMPARE(f.count(QStringLiteral("select count(*) from auclogtag")), 2);
    const Writes afterSecond{Lamp2, AnswerC, AnswerB, Lamp2};
    const Writes expected = byButton ? afterSecond : Writes{AnswerB, Lamp2} + afterSecond;
    QCOMPARE(f.port->writes, expected);
    QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("1/3"));
    VERIFY_MESSAGES(f.messages);
}

void TestPigIntake::requestDuringALookupWaits()
{
    Fixture f;
    f.addShipment();
    f.bind(TagOf(4), 2, 4);
    f.bind(TagOf(5), 2, 5);
    TfrmPig_F& s = f.open();
    QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("3/6"));
    // The operator looks up receive number 2, whose carcasses are all tagged. While the lookup's
    // message is open, pnNo already says 2 and pnJiNo still says 6: a tag bound then would go
    // to a carcass that does not exist under that receive number.
    s.pnNo->setText(QStringLiteral("2"));
    const QString tag = TagOf(9);
    QString during = QStringLiteral("?");
    f.messages.expectMessage(QStringLiteral("접수번호 : 2번의 작업이 완료되었습니다!")).whileOpen([&] {
        f.port->inject(Read(tag) + RegisterRequest);
        during = f.bindingOf(tag);
    });
    // Afterwards the waiting frames are handled against what the lookup left: carcass "0".
    f.messages.expectMessage(QStringLiteral("지육 번호를 입력하십시요!"));
    QTest::mouseClick(s.btnSch, Qt::LeftButton);

    QCOMPARE(during, QString());
    QTRY_COMPARE(f.messages.pending(), 0);
    QCOMPARE(f.bindingOf(tag), QString());
    QCOMPARE(f.count(QStringLiteral("select count(*) from auclogtag")), 0);
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("0"));
    VERIFY_MESSAGES(f.messages);
}

QTEST_MAIN(TestPigIntake)
#include "tst_pig_intake.moc"
