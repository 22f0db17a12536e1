// The pig screen's creation and entry: where it opens on the day, what it does with a missing
// settings file or a port that cannot be opened, the keypad and its limits, field selection,
// the clearing gestures, the tag reset, the date change, the keys and the hidden settings access.
#include "tests/pig/PigFixture.h"
#include "tests/common/Operator.h"
#include "ui/Setup.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>

using namespace pigtest;

namespace {

// The keypad target by the pig screen's numbering: 1 receive number, 2 carcass number, 3 skin type.
tagging::KeypadTarget Target(int field)
{
    // Any value other than 1 and 2 gives the skin type, so callers have to keep to 1, 2 and 3.
    return field == 1   ? tagging::KeypadTarget::ReceiveNo
           : field == 2 ? tagging::KeypadTarget::CarcassNo
                        : tagging::KeypadTarget::SkinType;
}
// Expected when the settings screen is left and there is still no office code. Two tests below use
// it, for a missing file and for one that cannot be read.
const QString NoOfficeCode = QStringLiteral(
    "사무소코드가 설정되지 않았습니다. 설정화면에서 사무소코드를 입력하십시요!");
}  // namespace

// Each test opens a screen of its own through the fixture. The boxes it may show are queued
// beforehand, and VERIFY_MESSAGES then checks them, so in a test that queues none it also stands
// for "nothing was asked or reported".
class TestPigScreen : public QObject {
    Q_OBJECT
private slots:
    void controlsAndCaptions();

    void creation_data();
    void creation();
    void settingsMissingAtCreation_data();
    void settingsMissingAtCreation();
    void settingsInAnotherEncodingAtCreation_data();
    void settingsInAnotherEncodingAtCreation();
    void portThatCannotBeOpened();

    void keypad_data();
    void keypad();
    void carcassDigitWithoutReceiveNumber();
    void selectingTheCarcassField_data();
    void selectingTheCarcassField();
    void clearingGestures();
    void tagReset_data();
    void tagReset();
    void typingAfterATouch_data();
    void typingAfterATouch();
    void cancelKeepsTheNumbers();
    void dateChange();
    void keys_data();
    void keys();
    void keyTakenOrNot_data();
    void keyTakenOrNot();
    void accessCode_data();
    void accessCode();
    void quitAndClose();
};

// Looks the controls up by object name and works with their real geometry, so a control that is
// renamed, pushed out of the window or laid over another is reported by name.
void TestPigScreen::controlsAndCaptions()
{
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    QCOMPARE(s.windowTitle(), QStringLiteral("frmPig_F"));
    QCOMPARE(s.size(), QSize(631, 468));
    // Equal limits mean that the window cannot be resized, which the fixed positions checked below
    // depend on.
    QCOMPARE(s.minimumSize(), s.maximumSize());
    const QStringList names{"Panel2",  "Image1",   "Shape1",  "Image2",  "Panel4",  "Panel5", "Panel6",  "Panel8",
                            "dtdate",  "pnNo",     "pnJiNo",  "PnDonPi", "btn1",    "btn2",   "btn3",    "btn4",
                            "btn5",    "btn6",     "btn7",    "btn8",    "btn9",    "btn0",   "btnSch",  "btnClr",
                            "btnSav",  "btnExt",   "Panel11", "pnstno",  "Panel13", "pnedno", "Panel15", "pnjistno",
                            "Panel17", "pnjiedno", "Panel12", "edTagNo", "pnMsg1",  "pnMsg2", "PnMsg3"};
    // Every named control is there, inside the window, and none covers another.
    QList<QPair<QString, QRect>> placed;
    for (const QString& n : names) {
        auto* w = s.findChild<QWidget*>(n);
        QVERIFY2(w, qPrintable(n));
        QCOMPARE(w->accessibleDescription(), n);
        // A control may sit inside another panel, where its own position is relative to that
        // panel. Mapped to the window, the rectangles can be compared with each other.
        const QRect r(w->mapTo(&s, QPoint(0, 0)), w->size());
        QVERIFY2(s.rect().contains(r), qPrintable(n));
        // The title panel and the two images and the shape are checked for presence and position
        // but left out of the overlap test.
        if (n != QLatin1String("Panel2") && n != QLatin1String("Image1") && n != QLatin1String("Shape1")
            && n != QLatin1String("Image2"))
            placed.append({n, r});
    }
    // Starting at i + 1 compares each pair once and no control with itself: the 35 controls left
    // give 595 pairs.
    for (int i = 0; i < placed.size(); ++i)
        for (int j = i + 1; j < placed.size(); ++j)
            QVERIFY2(!placed[i].second.intersects(placed[j].second),
                     qPrintable(placed[i].first + " / " + placed[j].first));
    QCOMPARE(s.Panel4->text(), QStringLiteral("도축일자"));
    QCOMPARE(s.Panel5->text(), QStringLiteral("접수번호"));
    QCOMPARE(s.Panel6->text(), QStringLiteral("지육번호"));
    QCOMPARE(s.Panel8->text(), QStringLiteral("돈피구분"));
    QCOMPARE(s.btnSch->text(), QStringLiteral("조 회"));
    QCOMPARE(s.btnClr->text(), QStringLiteral("취 소"));
    QCOMPARE(s.btnSav->text(), QStringLiteral("등  록"));
    QCOMPARE(s.btnExt->text(), QStringLiteral("종  료"));
    QCOMPARE(s.Panel11->text(), QStringLiteral("접수"));
    QCOMPARE(s.Panel13->text(), QStringLiteral("∼"));
    QCOMPARE(s.Panel15->text(), QStringLiteral("지육"));
    QCOMPARE(s.Panel17->text(), QStringLiteral("∼"));
    QCOMPARE(s.Panel12->text(), QStringLiteral("태그"));
    QCOMPARE(s.edTagNo->maxLength(), 11);
    QCOMPARE(s.pnedno->textColour(), ui::Red);
    QCOMPARE(s.pnjiedno->textColour(), ui::Red);
    QVERIFY(s.findChild<QWidget*>("Panel2")->findChildren<QLabel*>().size() >= 3);
    // The title is searched by its text among the labels on the panel, so the test does not depend
    // on their order.
    bool titleFound = false;
    for (QLabel* l : s.findChild<QWidget*>("Panel2")->findChildren<QLabel*>())
        titleFound = titleFound || l->text() == QStringLiteral("다솜연합회 솔내공판장 豚지육정보");
    QVERIFY(titleFound);
    QCOMPARE(s.findChild<QWidget*>("Panel2")->palette().color(QPalette::Window), QColor(0xDE, 0xFE, 0xFE));
    // The keypad: ten keys captioned with their digit, two columns of five rows.
    QCOMPARE(s.Keypad.size(), 10);
    // Index 0 to 8 hold the digits 1 to 9 and index 9 holds 0. The keypad test below relies on the
    // same order.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(s.Keypad[i]->text(), i == 9 ? QStringLiteral("0") : QString::number(i + 1));
    // Keys 1 and 2 share a row, 3 lies below 1, and 9 below 7, which pins down two columns filled
    // row by row.
    QCOMPARE(s.Keypad[0]->y(), s.Keypad[1]->y());
    QVERIFY(s.Keypad[2]->y() > s.Keypad[0]->y());
    QVERIFY(s.Keypad[8]->y() > s.Keypad[6]->y());
    VERIFY_MESSAGES(f.messages);
}

// The nine expected texts follow one order, given beside the column, and creation() walks its list
// of labels in that same order. A change to one needs the other.
void TestPigScreen::creation_data()
{
    QTest::addColumn<bool>("shipment");
    QTest::addColumn<QStringList>("bound");  // "receive:carcass" bound before the screen opens
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("panels");  // pnNo pnJiNo PnDonPi pnstno pnedno pnjistno pnjiedno pnMsg1 pnMsg2

    QTest::newRow("fresh day: first carcass of the day")
        << true << QStringList{} << QString()
        << QStringList{"1", "1", "박피", "1", "3", "1", "3", "등록 : 0", "대기 : 6"};
    // Carcass 1:3 is untagged, but the day resumes from the highest receive number bound.
    QTest::newRow("working day: first untagged from the highest receive number bound")
        << true << QStringList{"1:1", "1:2", "2:4"} << QString()
        << QStringList{"2", "5", "박피", "1", "3", "4", "5", "등록 : 3", "대기 : 3"};
    // Receive number 2 is the highest one bound and has no carcass left, so the search goes on to
    // 3:6. The three still waiting are 1:2, 1:3 and 3:6.
    QTest::newRow("working day: the next receive number, scalded")
        << true << QStringList{"1:1", "2:4", "2:5"} << QString()
        << QStringList{"3", "6", "탕박", "1", "3", "6", "6", "등록 : 3", "대기 : 3"};
    // The last receive number stays on the screen with its range, but there is no carcass or skin
    // type to show.
    QTest::newRow("finished day") << true << QStringList{"1:1", "1:2", "1:3", "2:4", "2:5", "3:6"}
                                  << QStringLiteral("마지막 접수번호까지 작업이 완료되었습니!")
                                  << QStringList{"3", "", "", "1", "3", "6", "6", "등록 : 6", "대기 : 0"};
    // The number fields stay empty while the ranges and counts read 0, and the operator is told
    // that there is no shipment data.
    QTest::newRow("day without shipment")
        << false << QStringList{} << QStringLiteral("출하자료가 없습니다! 확인하십시요!")
        << QStringList{"", "", "", "0", "0", "0", "0", "등록 : 0", "대기 : 0"};
}

// Bindings and the expected message have to be in place before the screen opens, because the
// search for the first carcass and its message are part of opening.
void TestPigScreen::creation()
{
    QFETCH(bool, shipment);
    QFETCH(QStringList, bound);
    QFETCH(QString, message);
    QFETCH(QStringList, panels);

    Fixture f;
    if (shipment)
        f.addShipment();
    int n = 0;
    // The number is padded with zeros to ten digits, so the first tag is T0000000001 with 11
    // characters, and each binding gets a tag of its own.
    for (const QString& b : bound)
        f.bind(QStringLiteral("T%1").arg(++n, 10, 10, QLatin1Char('0')), b.section(':', 0, 0).toInt(),
               b.section(':', 1, 1).toInt());
    if (!message.isEmpty())
        f.messages.expectMessage(message);
    TfrmPig_F& s = f.open();

    const QList<QLabel*> shown{s.pnNo,     s.pnJiNo,   s.PnDonPi, s.pnstno, s.pnedno,
                               s.pnjistno, s.pnjiedno, s.pnMsg1,  s.pnMsg2};
    for (int i = 0; i < shown.size(); ++i)
        QCOMPARE(shown[i]->text(), panels[i]);
    QCOMPARE(s.dtdate->date(), QDate(2026, 3, 2));
    QCOMPARE(s.Work().KillDate, Today);
    QCOMPARE(s.Work().AnimalCode, QStringLiteral("2"));
    // The receive number is the selected field after opening, also in the rows that end with a
    // message and no carcass.
    QCOMPARE(s.Work().P.entry, Target(1));
    QCOMPARE(s.pnNo->background(), ui::LightGreen);
    QCOMPARE(s.pnJiNo->background(), ui::White);
    QCOMPARE(s.PnDonPi->background(), ui::White);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("대기"));
    QCOMPARE(s.PnMsg3->textColour(), ui::Blue);
    QCOMPARE(s.edTagNo->text(), QString());
    // The port was opened from the settings and the first link check went out; the watch runs.
    QCOMPARE(f.port->opens.size(), 1);
    QCOMPARE(f.port->opens[0].second, 9600);
    QCOMPARE(f.port->writes, QList<QByteArray>{LinkCheck});
    QVERIFY(s.link()->tmConnect.isActive());
    QVERIFY(!s.link()->tmLamp.isActive());
    QCOMPARE(s.Shape1->penColour(), QColor(Qt::white));
    QCOMPARE(f.setupOpenings, 0);
    VERIFY_MESSAGES(f.messages);
}

void TestPigScreen::settingsMissingAtCreation_data()
{
    QTest::addColumn<bool>("operatorSaves");
    QTest::newRow("the operator saves the settings") << true;
    QTest::newRow("the settings screen is left without an office code") << false;
}

// Without Setup.ini the screen opens the settings once during creation and reads the file again
// afterwards. One row lets the operator save, the other leaves the file missing.
void TestPigScreen::settingsMissingAtCreation()
{
    QFETCH(bool, operatorSaves);
    Fixture f;
    f.addShipment();
    f.work.removeSetup();
    // onSetup stands in for what the operator does in the settings screen. Writing the file there,
    // and not before opening, is what proves that it is read a second time.
    if (operatorSaves)
        f.onSetup = [&f] { f.work.writeSetup(QStringLiteral("0"), QStringLiteral("2"), Office, Lamp); };
    else
        f.messages.expectMessage(NoOfficeCode);
    TfrmPig_F& s = f.open();

    QCOMPARE(f.setupOpenings, 1);
    if (operatorSaves) {
        // Read again after the settings screen closed: the day opens as usual.
        QCOMPARE(s.OnlineCode(), Office);
        QCOMPARE(s.pnNo->text(), QStringLiteral("1"));
        QCOMPARE(s.pnJiNo->text(), QStringLiteral("1"));
        QCOMPARE(s.pnMsg2->text(), QStringLiteral("대기 : 6"));
    } else {
        // No query ran without an office code; the link check still went out.
        QCOMPARE(s.pnNo->text(), QString());
        QCOMPARE(s.pnstno->text(), QString());
        QCOMPARE(s.pnMsg1->text(), QString());
        QCOMPARE(f.port->writes, QList<QByteArray>{LinkCheck});
        // The screen stays usable and the settings can be opened again from it.
        s.btn1Click(QStringLiteral("7"));
        QCOMPARE(s.pnNo->text(), QStringLiteral("7"));
        QKeyEvent down(QEvent::KeyPress, Qt::Key_F1, Qt::ShiftModifier | Qt::AltModifier);
        s.edTagNo->setFocus();
        QApplication::sendEvent(s.edTagNo, &down);
        // The counter was not reset: one opening came from creation, one from Shift+Alt+F1 and one
        // from the check that follows each key while the file is missing.
        QCOMPARE(f.setupOpenings, 3);  // the keys and the port check that finds no file
    }
    VERIFY_MESSAGES(f.messages);
}

void TestPigScreen::settingsInAnotherEncodingAtCreation_data()
{
    QTest::addColumn<bool>("operatorSaves");
    QTest::newRow("the operator saves the settings") << true;
    QTest::newRow("the settings screen is left as it is") << false;
}

// Setup.ini saved in UTF-8 by an editor: the settings screen opens as for a missing file, says
// why, and shows what the file holds; saving it there lets the screen open the day and tag.
void TestPigScreen::settingsInAnotherEncodingAtCreation()
{
    QFETCH(bool, operatorSaves);
    Fixture f;
    f.addShipment();
    {
        // The inner block closes the file at its end, so the text is on disk before the screen
        // reads it. The Korean section name has other bytes in UTF-8 than in windows-949 and is
        // not recognised, which makes the settings unreadable.
        QFile ini(f.work.path() + QStringLiteral("/Setup.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QStringLiteral("[환경설정]\r\nPORT=0\r\nSPEED=2\r\nONLINECODE=%1\r\nLAMP=%2\r\n")
                      .arg(Office, Lamp)
                      .toUtf8());
    }
    f.messages.expectMessage(QStringLiteral("설정 파일 %1/Setup.ini 이(가) UTF-8 로 저장되어 있어 [환경설정] 구역을 "
                                            "읽을 수 없습니다: 메모장 등에서 windows-949")
                                 .arg(f.work.path()),
                             QString(), true);
    if (!operatorSaves)
        f.messages.expectMessage(NoOfficeCode);
    // Stays at -1 if the settings screen is not opened, so the comparison with 1 below also fails
    // in that case.
    int shownBefore = -1;
    // This opener builds the real settings screen and therefore counts the opening itself. It has
    // to be set before the screen opens, and since it captures local variables by reference it
    // must not be called after the test has returned.
    TagScreen::SetupOpener = [&](QWidget* parent) {
        ++f.setupOpenings;
        TfrmSetup setup(parent);
        shownBefore = f.messages.seen().size();
        // The file's PORT=0 and SPEED=2 come up as COM1 and 9600. The operator finds the stored
        // values and has nothing to type again before saving.
        QCOMPARE(setup.cbPort->currentText(), QStringLiteral("COM1"));
        QCOMPARE(setup.cbSpd->currentText(), QStringLiteral("9600"));
        QCOMPARE(setup.edOnCd->text(), Office);
        QCOMPARE(setup.edLamp->text(), Lamp);
        // Saving rewrites the file in a form the screen can read, and creation then reads it
        // again.
        if (operatorSaves)
            setup.btnSave->click();
    };
    TfrmPig_F& s = f.open();

    QCOMPARE(f.setupOpenings, 1);
    QCOMPARE(shownBefore, 1);  // the reason came with the settings screen, before it was used
    // Left as it was, the file gives no office code. The day is not queried, so the fields stay
    // empty, but the link check still goes out.
    if (!operatorSaves) {
        QCOMPARE(s.OnlineCode(), QString());
        QCOMPARE(s.pnNo->text(), QString());
        QCOMPARE(s.pnMsg1->text(), QString());
        QCOMPARE(f.port->writes, QList<QByteArray>{LinkCheck});
        VERIFY_MESSAGES(f.messages);
        return;
    }
    QCOMPARE(s.OnlineCode(), Office);
    QCOMPARE(s.pnNo->text(), QStringLiteral("1"));
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("1"));
    QCOMPARE(s.pnMsg2->text(), QStringLiteral("대기 : 6"));
    // The controller's read and register request bind the tag.
    const QString tag = QStringLiteral("41000000077");
    // Two messages are needed: the first brings the tag, the second asks for it to be registered
    // on the carcass shown, 1:1.
    f.port->inject(TagRead(tag.toLatin1()));
    f.port->inject(RegisterRequest);
    QCOMPARE(f.bindingOf(tag), QStringLiteral("1:1"));
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 1"));
    VERIFY_MESSAGES(f.messages);
}

// A port that does not open must not keep the operator from working. The test opens the screen,
// registers by hand and then lets the port come back.
void TestPigScreen::portThatCannotBeOpened()
{
    Fixture f;
    f.addShipment();
    // The port is created here, ahead of the screen, so that the refusal is in place for the first
    // attempt. The refusal is given for the device name the configuration has for COM1, which is
    // the name the screen opens.
    f.port = new FakePort;
    const QString device = Dm_Grd->Config().PortDevice(QStringLiteral("COM1"));
    f.port->refuse(device, QStringLiteral("No such file or directory"));
    // Queued once although the port fails twice below. A second box would be caught by the check
    // at the end.
    f.messages.expectMessage(QStringLiteral("COM1 포트를 열 수 없습니다"), QString(), true);
    TfrmPig_F& s = f.open();

    // Shown once; creation went on.
    QCOMPARE(s.pnNo->text(), QStringLiteral("1"));
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("1"));
    QCOMPARE(s.pnMsg2->text(), QStringLiteral("대기 : 6"));
    QCOMPARE(s.Shape1->penColour(), QColor(Qt::white));
    QVERIFY(f.port->writes.isEmpty());

    // Registration by hand works without the controller.
    s.edTagNo->setText(QStringLiteral("41000000001"));
    QTest::mouseClick(s.btnSav, Qt::LeftButton);
    QCOMPARE(f.bindingOf(QStringLiteral("41000000001")), QStringLiteral("1:1"));
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("2"));

    // The reconnect gesture tries again (the same error is not shown twice); once the port
    // opens the link check goes out.
    QTest::mouseClick(s.Image1, Qt::LeftButton);
    // One failure from creation and one from the touch on the image.
    QCOMPARE(f.port->failedOpens, 2);
    // An empty reason lifts the refusal, so the next touch opens the port.
    f.port->refuse(device, QString());
    QTest::mouseClick(s.Image1, Qt::LeftButton);
    QVERIFY(f.port->isOpen());
    QCOMPARE(f.port->writes, QList<QByteArray>{LinkCheck});
    VERIFY_MESSAGES(f.messages);
}

// The two number fields append digits up to four, while the skin type is replaced by the digit. An
// empty message means that the keys must be accepted or ignored without a box.
void TestPigScreen::keypad_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("before");  // text of the field before the keys
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("message");

    const QString tooLongRv = QStringLiteral("등록된 번호길이초과!");
    const QString tooLongMt = QStringLiteral("등록된 번호길이 초과!");
    const QString skin = QStringLiteral("돈피구분은 1:박피 2:탕박 입니다. 확인하십시요!");
    QTest::newRow("receive: four digits") << 1 << ""
                                          << "7194"
                                          << "7194" << QString();
    // The digits go in one at a time: 1, 2, 3 and 4 fit, the 5 is refused with a message, and the
    // text stays 1234.
    QTest::newRow("receive: a fifth digit is refused") << 1 << ""
                                                       << "12345"
                                                       << "1234" << tooLongRv;
    QTest::newRow("receive: appended to what is shown") << 1 << "12"
                                                        << "30"
                                                        << "1230" << QString();
    // The field holds text, so leading zeros are kept and count towards the four digits.
    QTest::newRow("carcass: four digits") << 2 << ""
                                          << "0042"
                                          << "0042" << QString();
    // Two digits are there already. The 1 and the 2 fill the field to 9912 and the 3 is refused.
    QTest::newRow("carcass: a fifth digit is refused") << 2 << "99"
                                                       << "123"
                                                       << "9912" << tooLongMt;
    QTest::newRow("skin: 1 skinned") << 3 << ""
                                     << "1"
                                     << "박피" << QString();
    QTest::newRow("skin: 2 scalded") << 3 << "박피"
                                     << "2"
                                     << "탕박" << QString();
    // A digit other than 1 and 2 brings the message when no skin type is shown. The next two rows
    // show that with a valid one it is ignored silently and the text stays.
    QTest::newRow("skin: 3 on an empty panel") << 3 << ""
                                               << "3"
                                               << "" << skin;
    QTest::newRow("skin: 3 keeps a valid skin type") << 3 << "탕박"
                                                     << "3"
                                                     << "탕박" << QString();
    QTest::newRow("skin: 0 after 2") << 3 << ""
                                     << "20"
                                     << "탕박" << QString();
}

// The field is selected with a click first and given its starting text afterwards, so the text
// cannot be changed by what selecting does.
void TestPigScreen::keypad()
{
    QFETCH(int, field);
    QFETCH(QString, before);
    QFETCH(QString, keys);
    QFETCH(QString, after);
    QFETCH(QString, message);

    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    ClickPanel* target = field == 1 ? s.pnNo : field == 2 ? s.pnJiNo : s.PnDonPi;
    QTest::mouseClick(target, Qt::LeftButton);
    QCOMPARE(s.Work().P.entry, Target(field));
    for (ClickPanel* p : {s.pnNo, s.pnJiNo, s.PnDonPi})
        QCOMPARE(p->background(), p == target ? ui::LightGreen : ui::White);
    target->setText(before);
    if (!message.isEmpty())
        f.messages.expectMessage(message);
    for (QChar k : keys) {
        // Key 0 sits at index 9, and any other digit one below its value: the 7 is at index 6.
        QPushButton* key = s.Keypad[k == u'0' ? 9 : k.digitValue() - 1];
        QTest::mouseClick(key, Qt::LeftButton);
    }
    QCOMPARE(target->text(), after);
    // The keypad edits texts only.
    QCOMPARE(s.Work().ReceiveNo, 1);
    QCOMPARE(s.Work().CarcassNo, 1);
    QCOMPARE(s.Work().P.entry, Target(field));
    VERIFY_MESSAGES(f.messages);
}

// A carcass digit makes no sense without a receive number. The screen refuses it and also falls
// back to its waiting state, with the receive number selected for the operator to fill in.
void TestPigScreen::carcassDigitWithoutReceiveNumber()
{
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    // The recent tag, the tag text and the red status are set so that the reset has something to
    // clear. On a freshly opened screen these checks would pass without it.
    s.Intake().Recent().FiFo(QStringLiteral("41000000001"));
    s.edTagNo->setText(QStringLiteral("41000000002"));
    TagScreen::SetStatus(s.PnMsg3, QStringLiteral("읽음"), ui::Red);
    // Clearing the receive number also selects it, so the carcass field has to be selected after
    // that and not before.
    s.pnNoDblClick();
    s.pnJiNoClick();
    QCOMPARE(s.Work().P.entry, Target(2));
    f.messages.expectMessage(QStringLiteral("접수 번호를 입력하십시요!"));
    s.btn1Click(QStringLiteral("7"));
    // The 7 was not appended; it would have made 17.
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("1"));
    QCOMPARE(s.Work().P.entry, Target(1));
    QCOMPARE(s.pnNo->background(), ui::LightGreen);
    QCOMPARE(s.pnJiNo->background(), ui::White);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("대기"));
    QCOMPARE(s.PnMsg3->textColour(), ui::Blue);
    QCOMPARE(s.edTagNo->text(), QString());
    QCOMPARE(s.Intake().Recent().RecentCount(), 0);
    VERIFY_MESSAGES(f.messages);
}

// Selecting the carcass field takes over the receive number from pnNo and shows its range. For an
// empty text or 0 it leaves the number and the range that creation set, 1 and 1..3.
void TestPigScreen::selectingTheCarcassField_data()
{
    QTest::addColumn<QString>("receive");
    QTest::addColumn<QString>("range");  // pnjistno..pnjiedno afterwards
    QTest::addColumn<int>("receiveNo");
    QTest::newRow("receive 2") << "2"
                               << "4..5" << 2;
    // Receive number 9 is taken over although it has no carcasses. The empty range 0..0 is what
    // tells the operator.
    QTest::newRow("receive without carcasses") << "9"
                                               << "0..0" << 9;
    QTest::newRow("empty: nothing queried") << ""
                                            << "1..3" << 1;
    QTest::newRow("0: nothing queried") << "0"
                                        << "1..3" << 1;
}

void TestPigScreen::selectingTheCarcassField()
{
    QFETCH(QString, receive);
    QFETCH(QString, range);
    QFETCH(int, receiveNo);
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    s.pnNo->setText(receive);
    QTest::mouseClick(s.pnJiNo, Qt::LeftButton);
    QCOMPARE(s.Work().P.entry, Target(2));
    QCOMPARE(s.pnJiNo->background(), ui::LightGreen);
    QCOMPARE(s.pnjistno->text() + ".." + s.pnjiedno->text(), range);
    QCOMPARE(s.Work().ReceiveNo, receiveNo);
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("1"));  // a click does not clear the field
    VERIFY_MESSAGES(f.messages);
}

// The steps build on each other: the receive number is cleared and typed as 2, and clearing the
// carcass number then has to show the range of that new number, 4..5, not the 1..3 from creation.
void TestPigScreen::clearingGestures()
{
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();

    // Receive number: emptied and selected; the others keep their texts.
    QTest::mouseDClick(s.pnNo, Qt::LeftButton);
    QCOMPARE(s.pnNo->text(), QString());
    QCOMPARE(s.Work().P.entry, Target(1));
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("1"));
    // Index 1 of the keypad is the digit 2.
    QTest::mouseClick(s.Keypad[1], Qt::LeftButton);
    QCOMPARE(s.pnNo->text(), QStringLiteral("2"));

    // Carcass number: emptied, selected, and the range of the receive number shown.
    QTest::mouseDClick(s.pnJiNo, Qt::LeftButton);
    QCOMPARE(s.pnJiNo->text(), QString());
    QCOMPARE(s.Work().P.entry, Target(2));
    QCOMPARE(s.pnJiNo->background(), ui::LightGreen);
    QCOMPARE(s.pnNo->background(), ui::White);
    QCOMPARE(s.pnjistno->text(), QStringLiteral("4"));
    QCOMPARE(s.pnjiedno->text(), QStringLiteral("5"));

    // Skin type: emptied and selected.
    QTest::mouseDClick(s.PnDonPi, Qt::LeftButton);
    QCOMPARE(s.PnDonPi->text(), QString());
    QCOMPARE(s.Work().P.entry, Target(3));
    QCOMPARE(s.PnDonPi->background(), ui::LightGreen);
    QCOMPARE(s.pnJiNo->background(), ui::White);
    VERIFY_MESSAGES(f.messages);
}

// The rows put a touch on another control between the double-clicks. The expected count is the
// same in all of them.
void TestPigScreen::tagReset_data()
{
    QTest::addColumn<QString>("between");  // the control touched between two double-clicks
    QTest::newRow("nothing between") << QString();
    for (const char* control : {"pnNo", "pnJiNo", "PnDonPi", "pnstno", "PnMsg3", "edTagNo", "dtdate"})
        QTest::addRow("a touch on %s between", control) << QString::fromLatin1(control);
}

void TestPigScreen::tagReset()
{
    QFETCH(QString, between);
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    QWidget* other = between.isEmpty() ? nullptr : s.findChild<QWidget*>(between);
    // Catches a misspelt control name, which would otherwise leave out the touch and let the row
    // pass as if nothing lay between.
    QVERIFY(between.isEmpty() || other);
    // A touch on another control after each double-click does not count as leaving the label.
    auto doubleClick = [&] {
        QTest::mouseDClick(s.Panel12, Qt::LeftButton);
        QTest::mouseRelease(s.Panel12, Qt::LeftButton);
        if (other)
            QTest::mouseClick(other, Qt::LeftButton);
    };
    const QString tag = QStringLiteral("41000000001");
    // The tag is held both in Work and in the text field, and the reset has to clear the two
    // together.
    s.Work().TagNo = tag;
    s.edTagNo->setText(tag);
    TagScreen::SetStatus(s.PnMsg3, QStringLiteral("읽음"), ui::Red);

    // Nine double-clicks must change nothing. The tenth, after the two checks, clears the tag and
    // sets the counter back to 0.
    for (int i = 0; i < 9; ++i)
        doubleClick();
    QCOMPARE(s.edTagNo->text(), tag);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("읽음"));
    doubleClick();
    QCOMPARE(s.edTagNo->text(), QString());
    QCOMPARE(s.Work().TagNo, QString());
    QCOMPARE(s.Work().TagResetClicks, 0);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("대기"));
    QCOMPARE(s.PnMsg3->textColour(), ui::Blue);

    // Leaving the label starts the count again. A touch does not give it the focus; only the
    // screen itself can.
    s.edTagNo->setText(tag);
    for (int i = 0; i < 5; ++i)
        doubleClick();
    QCOMPARE(s.Work().TagResetClicks, 5);
    QVERIFY(!s.Panel12->hasFocus());
    // Getting the focus leaves the count at 5; it is losing it again, two lines on, that sets it
    // to 0.
    s.Panel12->setFocus();
    QCOMPARE(s.Work().TagResetClicks, 5);
    s.edTagNo->setFocus();
    QCOMPARE(s.Work().TagResetClicks, 0);
    // Five were counted before the focus left. Had they been kept, these nine would make fourteen
    // and pass ten, so the tag still being there shows that the count began again.
    for (int i = 0; i < 9; ++i)
        doubleClick();
    QCOMPARE(s.edTagNo->text(), tag);
    VERIFY_MESSAGES(f.messages);
}

// Each of the six panels gets two rows, one for a click and one for a click followed by a
// double-click.
void TestPigScreen::typingAfterATouch_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<bool>("doubleClick");
    for (const char* panel : {"pnNo", "pnJiNo", "PnDonPi", "Panel12", "pnstno", "PnMsg3"}) {
        QTest::addRow("a touch on %s", panel) << QString::fromLatin1(panel) << false;
        QTest::addRow("a double-click on %s", panel) << QString::fromLatin1(panel) << true;
    }
}

// Panels are touch targets, not keyboard stops: what a reader or a keyboard types after a
// touch on a panel still goes to the tag field.
void TestPigScreen::typingAfterATouch()
{
    QFETCH(QString, panel);
    QFETCH(bool, doubleClick);
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    auto* touched = s.findChild<ClickPanel*>(panel);
    QVERIFY(touched);
    // The focus starts in the tag field, so the same check after the touch shows that the panel
    // did not take it.
    QCOMPARE(QApplication::focusWidget(), s.edTagNo);
    QTest::mouseClick(touched, Qt::LeftButton);
    if (doubleClick) {
        QTest::mouseDClick(touched, Qt::LeftButton);
        QTest::mouseRelease(touched, Qt::LeftButton);
    }
    QCOMPARE(QApplication::focusWidget(), s.edTagNo);
    const QString tag = QStringLiteral("41000000001");
    // The tag is typed as keys and not set as text, so it ends up in the field only if the keys
    // get there.
    op::Type(tag);
    QCOMPARE(s.edTagNo->text(), tag);
    QCOMPARE(f.setupOpenings, 0);
    VERIFY_MESSAGES(f.messages);
}

// Cancel drops the tag, the status and the memory of recent reads but keeps the place in the day.
// The operator goes on with the same carcass.
void TestPigScreen::cancelKeepsTheNumbers()
{
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    // Another field is selected first. Creation leaves the receive number selected, so otherwise
    // its selection afterwards would prove nothing.
    QTest::mouseClick(s.PnDonPi, Qt::LeftButton);
    s.edTagNo->setText(QStringLiteral("41000000001"));
    s.Intake().Recent().FiFo(QStringLiteral("41000000001"));
    TagScreen::SetStatus(s.PnMsg3, QStringLiteral("오류"), ui::Red);
    QTest::mouseClick(s.btnClr, Qt::LeftButton);
    QCOMPARE(s.Work().P.entry, Target(1));
    QCOMPARE(s.pnNo->background(), ui::LightGreen);
    QCOMPARE(s.PnMsg3->text(), QStringLiteral("대기"));
    QCOMPARE(s.edTagNo->text(), QString());
    QVERIFY(!s.Intake().Recent().IsRecent(QStringLiteral("41000000001")));
    QCOMPARE(s.pnNo->text(), QStringLiteral("1"));
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("1"));
    QCOMPARE(s.PnDonPi->text(), QStringLiteral("박피"));
    VERIFY_MESSAGES(f.messages);
}

// Choosing a date reads the receive range and the counts for that day, and nothing else on the
// screen moves.
void TestPigScreen::dateChange()
{
    Fixture f;
    f.addShipment();
    const int oc = Office.toInt();
    // The next day gets two carcasses, 11:101 and 12:102, with numbers that do not occur today.
    // One of them is bound, so the counts must read 1 and 1.
    f.db.addMeat(oc, Tomorrow, QStringLiteral("2"), 11, 101);
    f.db.addMeat(oc, Tomorrow, QStringLiteral("2"), 12, 102);
    f.bind(QStringLiteral("41000000009"), 11, 101, Tomorrow);
    TfrmPig_F& s = f.open();

    s.dtdate->setDate(QDate(2026, 3, 3));
    QCOMPARE(s.pnstno->text(), QStringLiteral("11"));
    QCOMPARE(s.pnedno->text(), QStringLiteral("12"));
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 1"));
    QCOMPARE(s.pnMsg2->text(), QStringLiteral("대기 : 1"));
    // The numbers and the carcass range of the earlier date stay.
    QCOMPARE(s.pnNo->text(), QStringLiteral("1"));
    QCOMPARE(s.pnJiNo->text(), QStringLiteral("1"));
    QCOMPARE(s.pnjistno->text(), QStringLiteral("1"));
    QCOMPARE(s.pnjiedno->text(), QStringLiteral("3"));
    // The date in the field and the working day can differ: this one still names the day the
    // screen opened on.
    QCOMPARE(s.Work().KillDate, Today);

    // Unlike opening the screen on an empty day, this brings no message, as the check at the end
    // confirms. The range and the counts show 0.
    s.dtdate->setDate(QDate(2026, 2, 1));  // a day without data
    QCOMPARE(s.pnstno->text(), QStringLiteral("0"));
    QCOMPARE(s.pnMsg2->text(), QStringLiteral("대기 : 0"));
    s.dtdate->setDate(QDate(2026, 3, 2));
    QCOMPARE(s.pnstno->text(), QStringLiteral("1"));
    QCOMPARE(s.pnedno->text(), QStringLiteral("3"));
    QCOMPARE(s.pnMsg1->text(), QStringLiteral("등록 : 0"));
    QCOMPARE(s.pnMsg2->text(), QStringLiteral("대기 : 6"));
    VERIFY_MESSAGES(f.messages);
}

// Each row expects one more opening without the file than with it, because a key press also checks
// the settings and opens them when Setup.ini is missing. Shift+Alt+F1 therefore gives 1 and 2, a
// plain letter 0 and 1.
void TestPigScreen::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("control");  // the control that has the focus
    QTest::addColumn<op::Delivery>("delivery");
    QTest::addColumn<int>("withFile");     // settings openings with Setup.ini present
    QTest::addColumn<int>("withoutFile");  // ... and missing
    const int shiftAlt = int(Qt::ShiftModifier | Qt::AltModifier);
    const int f1 = int(Qt::Key_F1);
    for (const char* control : {"edTagNo", "dtdate", "pnNo"}) {
        // The same keys are delivered in two ways, through the window and straight to the control
        // with the focus. Either way the handler has to run once, not twice.
        QTest::addRow("Shift+Alt+F1 on %s", control)
            << f1 << shiftAlt << QString() << control << op::Delivery::Window << 1 << 2;
        QTest::addRow("Shift+Alt+F1 handed to %s", control)
            << f1 << shiftAlt << QString() << control << op::Delivery::FocusedControl << 1 << 2;
        QTest::addRow("a letter on %s", control)
            << int(Qt::Key_A) << 0 << "a" << control << op::Delivery::Window << 0 << 1;
    }
    // The modifiers have to match exactly: with Ctrl added, or with Alt left out as in the next
    // row, the keys do not open the settings.
    QTest::newRow("Ctrl+Shift+Alt+F1") << f1 << int(shiftAlt | Qt::ControlModifier) << QString() << "edTagNo"
                                       << op::Delivery::Window << 0 << 1;
    QTest::newRow("Shift+F1") << f1 << int(Qt::ShiftModifier) << QString() << "edTagNo" << op::Delivery::Window << 0
                              << 1;
    QTest::newRow("Shift+Alt+F2") << int(Qt::Key_F2) << shiftAlt << QString() << "edTagNo" << op::Delivery::Window << 0
                                  << 1;
}

void TestPigScreen::keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QString, control);
    QFETCH(op::Delivery, delivery);
    QFETCH(int, withFile);
    QFETCH(int, withoutFile);
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    // Each opening is the real settings screen, modal, left with "종 료".
    f.onSetup = [&f] { op::VisitSettingsScreen(f.screen.get()); };
    auto* focused = s.findChild<QWidget*>(control);
    QVERIFY(focused);

    // One key down (and up) with the modifiers held; their own key-downs came before.
    auto strike = [&] {
        // A visit to the settings screen takes the activation away, and a window that is not
        // active has no focus widget, so both are restored before each key.
        s.activateWindow();  // back in front after the settings screen
        QVERIFY(QTest::qWaitForWindowActive(&s));
        focused->setFocus();
        QCOMPARE(QApplication::focusWidget(), focused);
        op::Strike(key, Qt::KeyboardModifiers(modifiers), text, delivery);
    };
    strike();
    QCOMPARE(f.setupOpenings, withFile);
    f.work.removeSetup();
    // Set back to 0 so that the second count stands for the second key alone.
    f.setupOpenings = 0;
    strike();
    QCOMPARE(f.setupOpenings, withoutFile);
    VERIFY_MESSAGES(f.messages);
}

// The tag field takes a digit and the date field an arrow key. F2 means nothing to the text field,
// and a panel takes no typing.
void TestPigScreen::keyTakenOrNot_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::newRow("a digit in the tag field") << "edTagNo" << int(Qt::Key_4) << "4" << true;
    QTest::newRow("the up arrow on the date") << "dtdate" << int(Qt::Key_Up) << QString() << true;
    QTest::newRow("F2 in the tag field") << "edTagNo" << int(Qt::Key_F2) << QString() << false;
    QTest::newRow("a digit on pnNo") << "pnNo" << int(Qt::Key_4) << "4" << false;
}

// The window system learns whether a control took the key (a key nobody takes, Alt+F4 say,
// is the window system's own), and the screen's handler ran once either way.
void TestPigScreen::keyTakenOrNot()
{
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(bool, taken);
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    f.work.removeSetup();  // every key opens the settings screen once
    f.onSetup = [&f] { op::VisitSettingsScreen(f.screen.get()); };
    auto* focused = s.findChild<QWidget*>(control);
    QVERIFY(focused);
    focused->setFocus();
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    // Marks the event as coming from the window system. It is then handed to notify() directly,
    // because sendEvent() would clear that mark again.
    QSpontaneKeyEvent::setSpontaneous(&down);
    qApp->notify(focused, &down);
    QCOMPARE(down.isAccepted(), taken);
    // A key that the control does not take is passed on to its parents. The count of 1 shows that
    // the screen does not handle it again on the way.
    QCOMPARE(f.setupOpenings, 1);
    VERIFY_MESSAGES(f.messages);
}

// A touch on the second image opens the settings when the receive number is the code. With the
// file missing there is one opening more, so the rows expect 2 with the code and 1 without it.
void TestPigScreen::accessCode_data()
{
    QTest::addColumn<QString>("receive");
    QTest::addColumn<bool>("settingsFile");
    QTest::addColumn<int>("openings");
    QTest::newRow("the code") << "7194" << true << 1;
    QTest::newRow("another number") << "7195" << true << 0;
    QTest::newRow("the code, file missing") << "7194" << false << 2;
    QTest::newRow("another number, file missing") << "1" << false << 1;
}

void TestPigScreen::accessCode()
{
    QFETCH(QString, receive);
    QFETCH(bool, settingsFile);
    QFETCH(int, openings);
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    // Creation has already put a 1 in the field and digits are appended, so it has to be emptied
    // first.
    s.pnNoDblClick();
    for (QChar k : receive)
        s.btn1Click(QString(k));
    // Removed after the digits have been entered, so the openings counted come from the touch on
    // the image.
    if (!settingsFile)
        f.work.removeSetup();
    QTest::mouseClick(s.Image2, Qt::LeftButton);
    QCOMPARE(f.setupOpenings, openings);
    VERIFY_MESSAGES(f.messages);
}

// The button asks first, and a No must leave the window and the port open. No question is queued
// for close(), so one that came up there would fail the last check.
void TestPigScreen::quitAndClose()
{
    Fixture f;
    f.addShipment();
    TfrmPig_F& s = f.open();
    f.messages.expectQuestion(QStringLiteral("종료하시겠습니까?"), false, QStringLiteral("종료"));
    QTest::mouseClick(s.btnExt, Qt::LeftButton);
    QVERIFY(s.isVisible());
    QVERIFY(f.port->isOpen());

    // The close box asks nothing and closes the port.
    s.close();
    QVERIFY(!s.isVisible());
    QVERIFY(!f.port->isOpen());
    VERIFY_MESSAGES(f.messages);
}

QTEST_MAIN(TestPigScreen)
#include "tst_pig_screen.moc"
