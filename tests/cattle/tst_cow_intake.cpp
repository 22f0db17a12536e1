// The cattle screen's tag intake on a fake controller port: reads fill the left and then the
// right half, a read equal to a waiting half is not stored again, a read while both halves wait
// is dropped unanswered, each register request binds one half, and a frame whose check byte
// does not match is answered with 0x15 and not carried out.
#include "tests/cattle/CowWorld.h"

#include <QTest>

using namespace cow;

namespace {
const QString TagA = QStringLiteral("52000000001");
const QString TagB = QStringLiteral("52000000002");
const QString TagC = QStringLiteral("52000000003");
const QString TagD = QStringLiteral("52000000004");

const QByteArray ReadAnswered = Lamp('2') + Answer('c', '1', frame::ACK);

QByteArray Written(const FakePort* port)
{
    return port->writes.join();
}
}  // namespace

class TestCowIntake : public QObject {
    Q_OBJECT
private slots:
    void fourReadsWithoutARequest();
    void readEqualToAWaitingHalf();
    void twoRequestsThenAThird();
    void requestWaitsForARunningRegisterCommand();
    void wrongCheckByte_data();
    void wrongCheckByte();
};

void TestCowIntake::fourReadsWithoutARequest()
{
    World w;
    w.carcass(1, 1);
    TfrmCow_F& s = w.open();

    w.send(Read(TagA));
    QCOMPARE(Written(w.port), ReadAnswered);
    QCOMPARE(s.Work().LeftTag, TagA);
    QCOMPARE(s.edLTagNo->text(), TagA);
    QCOMPARE(s.Work().Side, registry::Half::Right);
    QCOMPARE(s.PnLr->text(), QStringLiteral("좌"));
    QCOMPARE(s.Shape1->penColour(), ui::Blue);

    w.send(Read(TagB));
    QCOMPARE(Written(w.port), ReadAnswered);
    QCOMPARE(s.Work().RightTag, TagB);
    QCOMPARE(s.edrTagno->text(), TagB);
    QCOMPARE(s.Work().Side, registry::Half::Left);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("우읽음"));
    QCOMPARE(s.PnLr->text(), QStringLiteral("우"));

    // Both halves wait: the third and fourth reads are dropped without an answer.
    for (const QString& tag : {TagC, TagD}) {
        w.send(Read(tag));
        QCOMPARE(Written(w.port), QByteArray());
        QCOMPARE(s.Shape1->penColour(), ui::Yellow);
        QCOMPARE(s.edLTagNo->text(), TagA);
        QCOMPARE(s.edrTagno->text(), TagB);
        QCOMPARE(s.Work().Side, registry::Half::Left);
    }
    QCOMPARE(w.tagRows(), 0);
    VERIFY_MESSAGES(w.messages);
}

void TestCowIntake::readEqualToAWaitingHalf()
{
    World w;
    w.carcass(1, 1);
    TfrmCow_F& s = w.open();
    w.send(Read(TagA));
    QCOMPARE(s.Work().Side, registry::Half::Right);

    // The same tag again: answered with lamp signal 2, but not stored for the right half.
    w.send(Read(TagA));
    QCOMPARE(Written(w.port), ReadAnswered);
    QCOMPARE(s.Work().RightTag, QString());
    QCOMPARE(s.edrTagno->text(), QString());
    QCOMPARE(s.edLTagNo->text(), TagA);
    QCOMPARE(s.Work().Side, registry::Half::Right);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("우대기"));
}

void TestCowIntake::twoRequestsThenAThird()
{
    World w;
    w.carcass(1, 1);
    w.carcass(1, 2);
    TfrmCow_F& s = w.open();
    w.send(Read(TagA));
    w.send(Read(TagB));

    w.send(Request());
    QCOMPARE(Written(w.port), Answer('b', '2', frame::ACK) + Lamp('2'));
    QCOMPARE(w.bindings(), QStringList{TagA + ":1:1"});
    QCOMPARE(s.edLTagNo->text(), QString());
    QCOMPARE(s.edrTagno->text(), TagB);
    QCOMPARE(s.Work().TagNo, QString());
    QCOMPARE(s.Shape1->penColour(), ui::Blue);
    // The receive buffer is emptied after a register request.
    QCOMPARE(s.link()->assembler().RxCount(), 0);
    const auto& buffer = s.link()->assembler().RxBuffer();
    QVERIFY(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));

    w.send(Request());
    QCOMPARE(Written(w.port), Answer('b', '2', frame::ACK) + Lamp('2'));
    QCOMPARE(w.bindings(), (QStringList{TagA + ":1:1", TagB + ":1:2"}));
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("2"));

    // Nothing waits any more: lamp signal 1, nothing registered.
    w.send(Request());
    QCOMPARE(Written(w.port), Answer('b', '2', frame::ACK) + Lamp('1'));
    QCOMPARE(w.tagRows(), 2);
    QCOMPARE(s.Shape1->penColour(), ui::Blue);
    VERIFY_MESSAGES(w.messages);
}

void TestCowIntake::requestWaitsForARunningRegisterCommand()
{
    World w;
    w.carcass(1, 1);
    w.carcass(1, 2);
    w.db.addTag(Office, TagA, Day, QStringLiteral("1"), 1, 2, QStringLiteral("1"));  // in use today
    TfrmCow_F& s = w.open();
    w.send(Read(TagA));
    w.send(Read(TagB));
    w.port->writes.clear();

    // The operator registers the left half; while its question is open a register request comes.
    w.messages
        .expectQuestion(QStringLiteral("태그정보에 자료가 등록되어 있습니다. 작업을 계속 하시겠습니까?"), true,
                        QStringLiteral("작업선택"))
        .whileOpen([&] {
            w.port->inject(Request());
            QCOMPARE(w.port->writes.size(), 0);
            QCOMPARE(w.tagRows(QStringLiteral("tag_no = '") + TagB + "'"), 0);
        });
    s.btnSav->click();
    QCOMPARE(w.bindings(), QStringList{TagA + ":1:1"});

    // The request is handled once the command has finished: it binds the right half.
    QCoreApplication::processEvents();
    QCOMPARE(Written(w.port), Answer('b', '2', frame::ACK) + Lamp('2'));
    QCOMPARE(w.bindings(), (QStringList{TagA + ":1:1", TagB + ":1:2"}));
    QCOMPARE(w.db.scalar(QStringLiteral("select count(*) from auclogtag")).toInt(), 2);
    VERIFY_MESSAGES(w.messages);
}

void TestCowIntake::wrongCheckByte_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("link") << Damaged(Frame('a', '0')) << Answer('a', '0', frame::NAK);
    QTest::newRow("lamp") << Damaged(Frame('d', '3')) << Answer('d', '3', frame::NAK);
    QTest::newRow("tag read") << Damaged(Read(TagB)) << Answer('c', '1', frame::NAK);
    QTest::newRow("register request") << Damaged(Request()) << Answer('b', '2', frame::NAK);
    QTest::newRow("controller error") << Damaged(Frame('e', '0')) << QByteArray();
}

void TestCowIntake::wrongCheckByte()
{
    QFETCH(QByteArray, damaged);
    QFETCH(QByteArray, answer);

    World w;
    w.carcass(1, 1);
    TfrmCow_F& s = w.open();
    w.send(Read(TagA));  // the left half waits
    QCOMPARE(s.Shape1->penColour(), ui::Blue);

    w.send(damaged);
    QCOMPARE(Written(w.port), answer);
    // Not carried out: no tag stored, nothing registered, no lamp, no message.
    QCOMPARE(s.Work().LeftTag, TagA);
    QCOMPARE(s.edLTagNo->text(), TagA);
    QCOMPARE(s.Work().RightTag, QString());
    QCOMPARE(s.edrTagno->text(), QString());
    QCOMPARE(s.Work().Side, registry::Half::Right);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("우대기"));
    QCOMPARE(w.tagRows(), 0);
    // The receipt alone shows on the circle (a carried-out read or request would turn it blue).
    QVERIFY(s.Shape1->penColour() != ui::Blue);
    VERIFY_MESSAGES(w.messages);

    // The controller sends it again, intact, and now it is carried out.
    if (damaged[1] == 'c') {
        w.send(Read(TagB));
        QCOMPARE(s.edrTagno->text(), TagB);
    } else if (damaged[1] == 'b') {
        w.send(Request());
        QCOMPARE(w.bindings(), QStringList{TagA + ":1:1"});
    }
}

QTEST_MAIN(TestCowIntake)
#include "tst_cow_intake.moc"
