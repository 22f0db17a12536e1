// PortChk over the contents of Setup.ini, each case in a folder of its own as the working
// directory; the port is a fake that records what is opened.
#include "config/SetupIni.h"
#include "controller/Link.h"
#include "config/Errors.h"
#include "tests/common/FakePort.h"
#include "tests/common/ScriptedLinkMessages.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One Setup.ini key: a null text leaves the key out.
struct Keys {
    // Null and empty differ here: a null text drops the line, while "" still writes the key with
    // nothing after the equals sign, as in SPEED=.
    QString port, speed, online, lamp;
};

// Writes to a relative path, so the file lands in the current directory; init() must have moved
// there first. A second call within a test replaces the whole file, so keys of the earlier call do
// not linger.
void WriteSetup(const Keys& k)
{
    QString text = QStringLiteral("[환경설정]\r\n");
    const auto add = [&](const char* key, const QString& value) {
        // Tested with isNull() rather than isEmpty(), because the rows for an empty value need
        // their key in the file.
        if (!value.isNull())
            text += QString::fromLatin1(key) + u'=' + value + QStringLiteral("\r\n");
    };
    add("PORT", k.port);
    add("SPEED", k.speed);
    add("ONLINECODE", k.online);
    add("LAMP", k.lamp);
    // The section name is Korean, so the encoding decides whether the section is found; the same
    // text saved as UTF-8 makes PortChk throw.
    QStringEncoder enc("windows-949");
    QFile f(QStringLiteral("Setup.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(enc.encode(text));
}

// Serves both as the mapping given to the link and as the expected value in the checks, so COM3
// becomes /dev/fake-COM3 on both sides.
QString Device(const QString& name)
{
    return QStringLiteral("/dev/fake-") + name;
}

}  // namespace

// Qt Test calls init() and cleanup() around each test function and around each data row, so every
// row starts with a new folder, link and fake port whose records are empty.
class TestPortChk : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void settings_data();
    void settings();
    void missingFileChangesNothing();
    void unreadableFileChangesNothing_data();
    void unreadableFileChangesNothing();
    void unchangedSettingsKeepThePortOpen();
    void newSpeedOnTheOpenPort();
    void newNameMovesThePort();
    void newDeviceMovesThePort();
    void openErrorShownOnce();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString previousDir;
    std::unique_ptr<ScriptedLinkMessages> messages;
    std::unique_ptr<ControllerLink> link;
    // Created in init() and passed to the link; the test keeps this plain pointer to read the
    // records and does not delete it itself.
    FakePort* port = nullptr;
};

void TestPortChk::init()
{
    previousDir = QDir::currentPath();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Must come before any WriteSetup or PortChk, since Setup.ini is found through the current
    // directory.
    QVERIFY(QDir::setCurrent(dir->path()));
    messages = std::make_unique<ScriptedLinkMessages>();
    port = new FakePort;
    link = std::make_unique<ControllerLink>(port);
    // Attached before the first PortChk, so that an open error raised there is already recorded by
    // the script.
    messages->attach(link.get());
    link->setPortDevice(Device);
}

// The order matters: the expected messages are checked while both objects exist, the link goes
// before the messages it is attached to, and the working directory is restored before its
// temporary folder is deleted.
void TestPortChk::cleanup()
{
    VERIFY_MESSAGES(*messages);
    link.reset();
    messages.reset();
    QDir::setCurrent(previousDir);
    dir.reset();
}

// PORT and SPEED hold zero-based positions in lists, not names or rates: PORT=3 gives COM4 and
// SPEED=6 gives 56000. LAMP is the number itself. The column types must match those fetched in
// settings().
void TestPortChk::settings_data()
{
    QTest::addColumn<QString>("portKey");
    QTest::addColumn<QString>("speedKey");
    QTest::addColumn<QString>("lampKey");
    QTest::addColumn<bool>("raises");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("lamp");

    // Stays null, which WriteSetup takes as no line at all; the rows with "" write the key without
    // a value.
    const QString none;  // key left out
    QTest::newRow("COM1 2400") << "0"
                               << "0"
                               << "500" << false << "COM1" << 2400 << 500;
    QTest::newRow("COM2 9600") << "1"
                               << "2"
                               << "500" << false << "COM2" << 9600 << 500;
    QTest::newRow("COM4 56000") << "3"
                                << "6"
                                << "1000" << false << "COM4" << 56000 << 1000;
    QTest::newRow("COM5 128000") << "4"
                                 << "7"
                                 << "500" << false << "COM5" << 128000 << 500;
    QTest::newRow("COM6 14400") << "5"
                                << "3"
                                << "500" << false << "COM6" << 14400 << 500;
    QTest::newRow("COM7 19200") << "6"
                                << "4"
                                << "500" << false << "COM7" << 19200 << 500;
    QTest::newRow("COM8 256000") << "7"
                                 << "8"
                                 << "500" << false << "COM8" << 256000 << 500;
    QTest::newRow("COM3 38400 4800") << "2"
                                     << "5"
                                     << "500" << false << "COM3" << 38400 << 500;
    QTest::newRow("4800") << "0"
                          << "1"
                          << "500" << false << "COM1" << 4800 << 500;
    // One past the last position in both lists: COM8 is 7 and 256000 is 8. A number outside the
    // list is no error; the link stays on COM1 and 9600.
    QTest::newRow("positions past the lists") << "8"
                                              << "9"
                                              << "500" << false << "COM1" << 9600 << 500;
    QTest::newRow("no position chosen") << "-1"
                                        << "-1"
                                        << "500" << false << "COM1" << 9600 << 500;
    // Hexadecimal text is accepted: 0x1F4 is 256 + 240 + 4 = 500.
    QTest::newRow("LAMP hexadecimal") << "0"
                                      << "2"
                                      << "0x1F4" << false << "COM1" << 9600 << 500;
    // LAMP is lenient where PORT and SPEED are not: text that is no number, an empty value or a
    // missing key gives 0 and raises nothing.
    QTest::newRow("LAMP not a number") << "0"
                                       << "2"
                                       << "abc" << false << "COM1" << 9600 << 0;
    QTest::newRow("LAMP empty") << "0"
                                << "2"
                                << "" << false << "COM1" << 9600 << 0;
    QTest::newRow("LAMP missing") << "0"
                                  << "2" << none << false << "COM1" << 9600 << 0;
    QTest::newRow("PORT not a number") << "x"
                                       << "2"
                                       << "300" << true << "COM1" << 9600 << 300;
    QTest::newRow("PORT missing") << none << "2"
                                  << "300" << true << "COM1" << 9600 << 300;
    // A bad SPEED does not undo a good PORT: the name is already COM3, while the rate stays at
    // 9600.
    QTest::newRow("SPEED not a number") << "2"
                                        << "fast"
                                        << "300" << true << "COM3" << 9600 << 300;
    // An empty SPEED raises, unlike an empty LAMP. The lamp value 0x10 is 16, which shows it was
    // converted despite the error.
    QTest::newRow("SPEED empty") << "1"
                                 << ""
                                 << "0x10" << true << "COM2" << 9600 << 16;
}

void TestPortChk::settings()
{
    QFETCH(QString, portKey);
    QFETCH(QString, speedKey);
    QFETCH(QString, lampKey);
    QFETCH(bool, raises);
    QFETCH(QString, name);
    QFETCH(int, speed);
    QFETCH(int, lamp);

    WriteSetup({portKey, speedKey, QStringLiteral("8808"), lampKey});
    bool raised = false;
    bool result = false;
    QString error;
    try {
        // When PortChk throws, the assignment does not happen and result stays false, which the
        // later comparison with !raises relies on.
        result = link->PortChk();
    } catch (const ConversionError& e) {
        raised = true;
        error = e.text();
    }
    QCOMPARE(raised, raises);
    if (raises) {
        // The message names the file, the key and the value, after the toolkit's sentence.
        const bool portBad = StrToIntDef(portKey, -99) == -99;
        // The sentinel -99 appears in no row, so getting it back means PORT did not convert. With
        // PORT "2" and SPEED "fast" the value is "fast"; with PORT missing it is null, and the
        // message is expected to quote an empty value.
        const QString value = portBad ? portKey : speedKey;
        QVERIFY2(error.startsWith(QStringLiteral("'%1'은(는) 올바른 정수 값이 아닙니다.\n").arg(value)),
                 qPrintable(error));
        QVERIFY2(error.contains(setupini::Path()), qPrintable(error));
        QVERIFY2(error.contains((portBad ? QStringLiteral("PORT=") : QStringLiteral("SPEED=")) + value),
                 qPrintable(error));
    }
    QCOMPARE(result, !raises);
    // Office code and lamp time are stored even when a conversion fails after them.
    QCOMPARE(link->OnlineCode, QStringLiteral("8808"));
    QCOMPARE(link->LampTime, lamp);
    // The raw text is kept even when it is not a number, such as "x"; a missing key reads as empty
    // text.
    QCOMPARE(link->PortSetting, portKey.isNull() ? QString("") : portKey);
    QCOMPARE(link->PortName(), name);
    QCOMPARE(link->BaudRate(), speed);
    // One opening, straight on the port and speed of the file.
    QVERIFY(link->Connected());
    // A failed comparison leaves the function, so first() below is not reached with an empty list.
    // The count is 1 for the raising rows too: the port is opened despite the error.
    QCOMPARE(port->opens.size(), 1);
    QCOMPARE(port->opens.first().first, Device(name));
    QCOMPARE(port->opens.first().second, speed);
}

void TestPortChk::missingFileChangesNothing()
{
    // With no file PortChk returns false, yet still opens the port with the values a new link
    // starts with, COM1 and 9600.
    QVERIFY(!link->PortChk());
    QCOMPARE(port->opens, (QList<QPair<QString, qint32>>{{Device("COM1"), 9600}}));
    QVERIFY(link->OnlineCode.isEmpty());
    QCOMPARE(link->LampTime, 0);

    WriteSetup({"1", "4", "77", "300"});
    QVERIFY(link->PortChk());
    QVERIFY(QFile::remove(QStringLiteral("Setup.ini")));
    QVERIFY(!link->PortChk());
    QCOMPARE(link->PortSetting, QStringLiteral("1"));
    QCOMPARE(link->SpeedSetting, QStringLiteral("4"));
    QCOMPARE(link->OnlineCode, QStringLiteral("77"));
    QCOMPARE(link->LampTime, 300);
    QCOMPARE(link->PortName(), QStringLiteral("COM2"));
    QCOMPARE(link->BaudRate(), 19200);
    QCOMPARE(port->device(), Device("COM2"));
    // The first opening was COM1 and the second COM2, with one close between them. The call after
    // the file was removed added neither.
    QCOMPARE(port->opens.size(), 2);
    QCOMPARE(port->closes, 1);

    // A missing file with the port closed meanwhile: it is opened as it stands.
    link->Close();
    QVERIFY(!link->PortChk());
    QCOMPARE(port->opens.last(), (QPair<QString, qint32>{Device("COM2"), 19200}));
}

// A file whose section cannot be found in windows-949 is read as nothing: the settings read
// before stay, the port is opened as it stands, and the error says why.
void TestPortChk::unreadableFileChangesNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("named");  // empty: the file is read
    const QString text = QString::fromUtf8("[환경설정]\r\nPORT=1\r\nSPEED=4\r\nONLINECODE=55\r\nLAMP=900\r\n");
    // The encoder is not asked to write a byte-order mark, so the UTF-16 row puts one in front by
    // hand.
    QStringEncoder utf16(QStringEncoder::Utf16LE);
    QStringEncoder cp949("windows-949");
    QTest::newRow("UTF-8") << text.toUtf8() << "UTF-8";
    QTest::newRow("UTF-8 with a byte-order mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << "UTF-8";
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE") + QByteArray(utf16.encode(text)) << "UTF-16";
    QTest::newRow("no windows-949 and no section") << QByteArray("; \x80\x80\xC8\r\nPORT=1\r\n") << "1 번째 줄";
    // A stray byte outside the section keeps the section readable: read as usual.
    QTest::newRow("a stray byte beside the section")
        << QByteArray("; \x80\x80\xC8\r\n") + QByteArray(cp949.encode(text)) << QString();
}

void TestPortChk::unreadableFileChangesNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, named);
    // These values differ from every key in the replacement bytes, so the checks can tell kept
    // settings (COM3, 38400, 77, 300) from newly read ones (COM2, 19200, 55, 900).
    WriteSetup({"2", "5", "77", "300"});
    QVERIFY(link->PortChk());
    // Closed so that the next PortChk has to open the port again; otherwise the check of the last
    // opening would prove nothing.
    link->Close();
    {
        // The inner scope destroys the QFile, which flushes and closes it before PortChk reads the
        // bytes.
        QFile f(QStringLiteral("Setup.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QString error;
    bool result = false;
    try {
        result = link->PortChk();
    } catch (const ConfigError& e) {
        error = e.text();
    }
    if (named.isEmpty()) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(result);
        QCOMPARE(link->OnlineCode, QStringLiteral("55"));
        QCOMPARE(link->PortName(), QStringLiteral("COM2"));
        return;
    }
    QVERIFY2(error.startsWith(QStringLiteral("설정파일을 읽을 수 없습니다: ") + setupini::Path()), qPrintable(error));
    QVERIFY2(error.contains(named) && error.contains(QStringLiteral("windows-949")), qPrintable(error));
    QCOMPARE(link->PortSetting, QStringLiteral("2"));
    QCOMPARE(link->SpeedSetting, QStringLiteral("5"));
    QCOMPARE(link->OnlineCode, QStringLiteral("77"));
    QCOMPARE(link->LampTime, 300);
    // Opened again as it stood, before the error.
    QVERIFY(link->Connected());
    QCOMPARE(port->opens.last(), (QPair<QString, qint32>{Device("COM3"), 38400}));
}

void TestPortChk::unchangedSettingsKeepThePortOpen()
{
    WriteSetup({"2", "4", "1", "500"});
    for (int i = 0; i < 3; ++i)
        QVERIFY(link->PortChk());
    // The first pass opens COM3 at 19200; the next two find the same device and speed and leave
    // the port alone.
    QCOMPARE(port->opens.size(), 1);
    QCOMPARE(port->closes, 0);
    QVERIFY(port->speedChanges.isEmpty());
}

void TestPortChk::newSpeedOnTheOpenPort()
{
    WriteSetup({"2", "2", "1", "500"});
    QVERIFY(link->PortChk());
    WriteSetup({"2", "8", "1", "500"});
    QVERIFY(link->PortChk());
    QCOMPARE(port->opens.size(), 1);
    QCOMPARE(port->closes, 0);
    // Going from position 2 to 8 changes 9600 to 256000 on the open port, without a close or a
    // second opening.
    QCOMPARE(port->speedChanges, QList<qint32>{256000});
}

void TestPortChk::newNameMovesThePort()
{
    WriteSetup({"0", "2", "1", "500"});
    QVERIFY(link->PortChk());
    WriteSetup({"6", "2", "1", "500"});
    QVERIFY(link->PortChk());
    QCOMPARE(port->closes, 1);
    QCOMPARE(port->opens, (QList<QPair<QString, qint32>>{{Device("COM1"), 9600}, {Device("COM7"), 9600}}));
}

void TestPortChk::newDeviceMovesThePort()
{
    // The installation file may map the same name to another device.
    WriteSetup({"0", "2", "1", "500"});
    QVERIFY(link->PortChk());
    // The file stays as it was and the name is still COM1, so the link has to compare device
    // paths, not names, to notice the move.
    link->setPortDevice([](const QString& name) { return QStringLiteral("/dev/other-") + name; });
    QVERIFY(link->PortChk());
    QCOMPARE(port->device(), QStringLiteral("/dev/other-COM1"));
    QCOMPARE(port->closes, 1);
}

void TestPortChk::openErrorShownOnce()
{
    WriteSetup({"0", "2", "1", "500"});
    port->refuse(Device("COM1"), QStringLiteral("No such file or directory"));
    const QString error = QStringLiteral("COM1 포트를 열 수 없습니다 (/dev/fake-COM1).\nNo such file or directory");
    messages->expectMessage(error);
    // The caller goes on: the settings are read and PortChk returns normally.
    QVERIFY(link->PortChk());
    QVERIFY(!link->Connected());
    QCOMPARE(link->StatusColour(), colours::White);
    QVERIFY(link->PortChk());
    QVERIFY(link->PortChk());
    // Every PortChk tries to open again; it is the repeated message that is held back, not the
    // attempt.
    QCOMPARE(port->failedOpens, 3);
    QCOMPARE(messages->seen().size(), 1);

    // Another port that fails is another error.
    WriteSetup({"1", "2", "1", "500"});
    port->refuse(Device("COM2"), QStringLiteral("Permission denied"));
    messages->expectMessage(QStringLiteral("COM2 포트를 열 수 없습니다"), QString(), true);
    QVERIFY(link->PortChk());
    QCOMPARE(messages->seen().size(), 2);

    // Once the port has been open, the same failure is shown again.
    port->refuse(Device("COM2"), QString());
    QVERIFY(link->PortChk());
    QVERIFY(link->Connected());
    link->Close();
    port->refuse(Device("COM2"), QStringLiteral("Permission denied"));
    messages->expectMessage(QStringLiteral("COM2 포트를 열 수 없습니다"), QString(), true);
    QVERIFY(link->PortChk());
    QCOMPARE(messages->seen().size(), 3);
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestPortChk)
#include "tst_portchk.moc"
