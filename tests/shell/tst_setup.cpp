// Setup.ini and the settings screen: defaults, reading, saving in place, the file's bytes.
#include "ui/Setup.h"
#include "config/Errors.h"
#include "config/SetupIni.h"
#include "tests/common/ScriptedMessages.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// "[환경설정]" in windows-949.
const QByteArray kSection = QByteArray("[\xC8\xAF\xB0\xE6\xBC\xB3\xC1\xA4]");

// The file is opened without text mode, so CRLF line ends reach the comparison as they are on
// disk. A file that cannot be opened gives the marker text, so it fails a comparison and is not
// mistaken for an empty file.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A failed check in here marks the test as failed but returns only from this helper, so the
// calling test runs on. The file is closed when f goes out of scope, so the bytes are in place
// before a form reads them.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A settings file someone else also keeps notes in: other sections and keys, comments, a key
// written in lower case, values with blanks, CRLF line ends.
QByteArray fixtureFile()
{
    return QByteArray("; station 3, by the scalding line\r\n"
                      "[Printer]\r\n"
                      "PORT=LPT1\r\n"
                      "\r\n")
           + kSection
           + QByteArray("\r\n"
                        "port = 2\r\n"
                        "SPEED=4\r\n"
                        "MEMO=\xB8\xDE\xB8\xF0\r\n"  // "메모"
                        "ONLINECODE= 7 \r\n"
                        "LAMP=800\r\n"
                        "\r\n"
                        "[Other]\r\n"
                        "LAMP=3\r\n");
}

}  // namespace

class TestSetup : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir;
    QString oldCwd;

    QString iniPath() const { return dir->filePath(QStringLiteral("Setup.ini")); }

private slots:
    // QtTest runs this before each test function and each data row, so no case sees a Setup.ini
    // that another one saved.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir->path()));  // Setup.ini lives in the working directory
    }
    void cleanup()
    {
        // The working directory is moved back before the folder is deleted, because some platforms
        // refuse to remove a process's current directory.
        QDir::setCurrent(oldCwd);
        dir.reset();
    }

    void missingFileShowsDefaults();
    void missingFileIsCreatedInWindows949();
    void readsTheFile();
    void saveKeepsEverythingElse();
    void failedWriteKeepsTheOldFile();
    void badNumbers_data();
    void badNumbers();
    void typedTextPicksAnEntry_data();
    void typedTextPicksAnEntry();
};

void TestSetup::missingFileShowsDefaults()
{
    ScriptedMessages m;
    TfrmSetup f;
    QCOMPARE(f.windowTitle(), QStringLiteral("frmSetup"));
    QCOMPARE(f.PgCrl->currentWidget(), f.TbSht1);
    QCOMPARE(f.cbPort->currentText(), QStringLiteral("COM1"));
    QCOMPARE(f.cbSpd->currentText(), QStringLiteral("2400"));
    QCOMPARE(f.edOnCd->text(), QString());
    QCOMPARE(f.edLamp->text(), QStringLiteral("500"));
    QVERIFY(!QFile::exists(iniPath()));  // opening writes nothing
    VERIFY_MESSAGES(m);
}

void TestSetup::missingFileIsCreatedInWindows949()
{
    ScriptedMessages m;
    TfrmSetup f;
    f.show();
    f.btnSave->click();
    // PORT and SPEED hold zero-based list positions, not the text shown: COM1 and 2400 are both
    // saved as 0.
    QCOMPARE(readFile(iniPath()), kSection + "\r\nPORT=0\r\nSPEED=0\r\nONLINECODE=\r\nLAMP=500\r\n");
    QVERIFY(f.isVisible());  // saving leaves the screen open
    VERIFY_MESSAGES(m);
}

void TestSetup::readsTheFile()
{
    writeFile(iniPath(), fixtureFile());
    ScriptedMessages m;
    TfrmSetup f;
    // The stored 2 is a position counted from zero, so it selects the third port. It is found
    // although the key is written in lower case with blanks around the equals sign.
    QCOMPARE(f.cbPort->currentText(), QStringLiteral("COM3"));
    QCOMPARE(f.cbSpd->currentText(), QStringLiteral("19200"));
    QCOMPARE(f.edOnCd->text(), QStringLiteral("7"));
    QCOMPARE(f.edLamp->text(), QStringLiteral("800"));
    // The port check reads the same file through the same reader.
    const setupini::Values v = setupini::Read();
    // The reader hands back the stored position as text; turning 2 into COM3 is left to the
    // screen.
    QCOMPARE(v.port, QStringLiteral("2"));
    QCOMPARE(v.lamp, QStringLiteral("800"));
    VERIFY_MESSAGES(m);
}

void TestSetup::saveKeepsEverythingElse()
{
    writeFile(iniPath(), fixtureFile());
    ScriptedMessages m;
    TfrmSetup f;
    f.cbPort->setCurrentIndex(f.cbPort->findText(QStringLiteral("COM6")));
    f.cbSpd->setCurrentIndex(f.cbSpd->findText(QStringLiteral("128000")));
    f.edOnCd->setText(QStringLiteral("  123 "));
    f.edLamp->setText(QStringLiteral(" 1000  "));
    f.btnSave->click();

    // Only the four keys of the screen's own section may differ from the fixture. PORT=LPT1 under
    // [Printer] and LAMP=3 under [Other] match none of the replaced texts, so a save that touched
    // them would fail the comparison.
    QByteArray expected = fixtureFile();
    expected.replace("port = 2\r\n", "PORT=5\r\n");
    expected.replace("SPEED=4\r\n", "SPEED=7\r\n");
    expected.replace("ONLINECODE= 7 \r\n", "ONLINECODE=123\r\n");
    expected.replace("LAMP=800\r\n", "LAMP=1000\r\n");
    QCOMPARE(readFile(iniPath()), expected);

    f.btnSave->click();  // saving again writes the same keys again
    QCOMPARE(readFile(iniPath()), expected);
    VERIFY_MESSAGES(m);
}

// A write that fails part-way (a full disk; here a file-size limit of 1 KiB on this process)
// leaves the old file as it was: no cut file with half a LAMP value, no stray temporary file.
void TestSetup::failedWriteKeepsTheOldFile()
{
#ifdef Q_OS_UNIX
    // The 3000 padding bytes push the content that must be kept well past the 1024-byte limit, so
    // a rewrite of the whole file cannot finish. The file is written before the limit is lowered.
    const QByteArray old = fixtureFile() + "; " + QByteArray(3000, 'n') + "\r\n";
    writeFile(iniPath(), old);
    struct rlimit saved {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write call returns an error that the code under test can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool refused = false;
    try {
        setupini::Write(5, 7, QStringLiteral("123"), QStringLiteral("1000"));
    } catch (const ConfigError&) {
        refused = true;
    }
    // The limit and the signal handler are put back before the outcome is checked, since a failing
    // check returns at once and would leave both in force for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY2(refused, "the failed write was reported as saved");
    QCOMPARE(readFile(iniPath()), old);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("Setup.ini")});
#else
    QSKIP("needs a file-size limit (POSIX)");
#endif
}

void TestSetup::badNumbers_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("onlineCode");
    QTest::addColumn<QString>("lamp");

    // Reading stops at the bad value; what was read before it stays.
    QTest::newRow("PORT x") << QByteArray("PORT=x\r\nSPEED=2\r\nONLINECODE=5\r\nLAMP=700\r\n") << true << ""
                            << ""
                            << ""
                            << "500";
    // A file that exists but lacks PORT is an error, unlike a missing file, which quietly gives
    // the defaults.
    QTest::newRow("PORT missing") << QByteArray("SPEED=2\r\nONLINECODE=5\r\n") << true << ""
                                  << ""
                                  << ""
                                  << "500";
    // PORT=1 was already read, so COM2 stays. The 5 and 700 after the bad speed are never reached:
    // the online code is empty and the lamp keeps its default 500.
    QTest::newRow("SPEED 9600bps") << QByteArray("PORT=1\r\nSPEED=9600bps\r\nONLINECODE=5\r\nLAMP=700\r\n") << true
                                   << "COM2"
                                   << ""
                                   << ""
                                   << "500";
    // Both values are valid numbers, so there is no message and reading goes on to 5 and 700. The
    // port list ends at position 7 (COM8), so 8 selects nothing.
    QTest::newRow("positions outside the lists")
        << QByteArray("PORT=8\r\nSPEED=-1\r\nONLINECODE=5\r\nLAMP=700\r\n") << false << ""
        << ""
        << "5"
        << "700";
    // Both the 0x and the $ prefix are accepted: 0x3 is position 3 and $8 is position 8. A LAMP
    // key with no value shows an empty field, not the default 500.
    QTest::newRow("hexadecimal position")
        << QByteArray("PORT=0x3\r\nSPEED=$8\r\nONLINECODE=\r\nLAMP=\r\n") << false << "COM4"
        << "256000"
        << ""
        << "";
}

void TestSetup::badNumbers()
{
    QFETCH(QByteArray, keys);
    QFETCH(bool, error);
    QFETCH(QString, port);
    QFETCH(QString, speed);
    QFETCH(QString, onlineCode);
    QFETCH(QString, lamp);
    writeFile(iniPath(), kSection + "\r\n" + keys);

    // The message has to be scripted before the form is built, because the constructor itself
    // reads the file and reports the bad value.
    ScriptedMessages m;
    if (error)
        m.expectMessage(QStringLiteral("설정파일(Setup.ini)의 "), QString(), true);
    TfrmSetup f;  // the screen still opens
    VERIFY_MESSAGES(m);
    QCOMPARE(f.cbPort->currentText(), port);
    QCOMPARE(f.cbSpd->currentText(), speed);
    QCOMPARE(f.edOnCd->text(), onlineCode);
    QCOMPARE(f.edLamp->text(), lamp);
    // Empty text alone does not prove that no entry is selected, so the index is checked too.
    if (port.isEmpty())
        QCOMPARE(f.cbPort->currentIndex(), -1);
}

void TestSetup::typedTextPicksAnEntry_data()
{
    QTest::addColumn<QString>("typedPort");
    QTest::addColumn<QString>("typedSpeed");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("entries") << "COM8"
                             << "56000" << QByteArray("PORT=7\r\nSPEED=6\r\n");
    QTest::newRow("letter case and blanks aside") << " com2 "
                                                  << "4800" << QByteArray("PORT=1\r\nSPEED=1\r\n");
    // Text matching no entry is saved as -1, not as the typed text or the previous position.
    QTest::newRow("no such entry") << "COM9"
                                   << "115200" << QByteArray("PORT=-1\r\nSPEED=-1\r\n");
    QTest::newRow("empty") << ""
                           << "" << QByteArray("PORT=-1\r\nSPEED=-1\r\n");
}

void TestSetup::typedTextPicksAnEntry()
{
    QFETCH(QString, typedPort);
    QFETCH(QString, typedSpeed);
    QFETCH(QByteArray, saved);
    ScriptedMessages m;
    TfrmSetup f;
    f.show();
    // Selecting the default COM1 first makes the typed keys replace it instead of adding to it.
    f.cbPort->lineEdit()->selectAll();
    QTest::keyClicks(f.cbPort->lineEdit(), typedPort);
    // An empty string sends no keys, so the selected default would stay; it has to be cleared
    // explicitly.
    if (typedPort.isEmpty())
        f.cbPort->lineEdit()->clear();
    f.cbSpd->setEditText(typedSpeed);
    f.btnSave->click();
    QCOMPARE(readFile(iniPath()), kSection + "\r\n" + saved + "ONLINECODE=\r\nLAMP=500\r\n");
    VERIFY_MESSAGES(m);
}

QTEST_MAIN(TestSetup)
#include "tst_setup.moc"
