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
#include <QStringEncoder>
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

// The marker text keeps a file that is missing or cannot be opened from passing for an empty one
// in a comparison.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Opened without text mode, so the bytes, CRLF included, reach the disk exactly as given.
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
    // PORT and SPEED hold zero-based positions in the screen's lists, not names: 2 is COM3 and 4
    // is 19200. The second LAMP, under [Other], catches a reader or writer that looks for keys
    // without minding the section.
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

// Each test runs in an empty temporary folder made the working directory, because the settings
// code takes no path and finds Setup.ini there. Most tests put bytes in the file, open the screen
// on it, and compare either the fields or the exact bytes after a save.
class TestSetup : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir;
    // The working directory belongs to the whole process, so it is kept here and put back after
    // each test.
    QString oldCwd;

    QString iniPath() const { return dir->filePath(QStringLiteral("Setup.ini")); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir->path()));  // Setup.ini lives in the working directory
    }
    void cleanup()
    {
        // Leaves the folder before it is removed; some systems refuse to delete a directory that
        // is in use as the working directory.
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
    void otherEncoding_data();
    void otherEncoding();
    void encodingProblem_data();
    void encodingProblem();
};

// Position 0 in both lists gives COM1 and 2400; the online code is empty and the lamp value is
// 500.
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
    // The untouched defaults are written as positions, so COM1 and 2400 both become 0. An empty
    // online code still gets its key, and the section name is in windows-949 bytes.
    QCOMPARE(readFile(iniPath()), kSection + "\r\nPORT=0\r\nSPEED=0\r\nONLINECODE=\r\nLAMP=500\r\n");
    QVERIFY(f.isVisible());  // saving leaves the screen open
    VERIFY_MESSAGES(m);
}

void TestSetup::readsTheFile()
{
    writeFile(iniPath(), fixtureFile());
    ScriptedMessages m;
    TfrmSetup f;
    QCOMPARE(f.cbPort->currentText(), QStringLiteral("COM3"));
    QCOMPARE(f.cbSpd->currentText(), QStringLiteral("19200"));
    QCOMPARE(f.edOnCd->text(), QStringLiteral("7"));
    QCOMPARE(f.edLamp->text(), QStringLiteral("800"));
    // The port check reads the same file through the same reader.
    const setupini::Values v = setupini::Read();
    // The reader hands out the raw position as text ("2"); turning it into COM3 is left to the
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
    // COM6 is at position 5 and 128000 at position 7, the numbers expected in the file below.
    f.cbPort->setCurrentIndex(f.cbPort->findText(QStringLiteral("COM6")));
    f.cbSpd->setCurrentIndex(f.cbSpd->findText(QStringLiteral("128000")));
    // The blanks around both values must not reach the file.
    f.edOnCd->setText(QStringLiteral("  123 "));
    f.edLamp->setText(QStringLiteral(" 1000  "));
    f.btnSave->click();

    // The expected file is the old one with four lines swapped where they stand: "port = 2" takes
    // the standard spelling of the key, while the comment, the MEMO line, the order and LAMP=3
    // under [Other] stay byte for byte.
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
    // Well over 3000 bytes, so writing the new content goes past the 1024-byte limit set below.
    // The file itself has to be written before the limit applies.
    const QByteArray old = fixtureFile() + "; " + QByteArray(3000, 'n') + "\r\n";
    writeFile(iniPath(), old);
    struct rlimit saved {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write goes past the limit; ignored, the write
    // call returns an error that the code under test can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary process may raise the
    // soft one again afterwards.
    small.rlim_cur = 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is only noted here and checked after the limit is back: a failing check returns
    // at once and would leave the limit and the ignored signal in force for the tests that follow.
    bool refused = false;
    try {
        setupini::Write(5, 7, QStringLiteral("123"), QStringLiteral("1000"));
    } catch (const ConfigError&) {
        refused = true;
    }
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

    // A value that cannot be read shows what the screen shows without a file; everything else
    // the file gives is shown, so that saving puts the file right.
    QTest::newRow("PORT x") << QByteArray("PORT=x\r\nSPEED=2\r\nONLINECODE=5\r\nLAMP=700\r\n") << true << "COM1"
                            << "9600"
                            << "5"
                            << "700";
    // The missing PORT is an error, while the missing LAMP merely falls back to 500.
    QTest::newRow("PORT missing") << QByteArray("SPEED=2\r\nONLINECODE=5\r\n") << true << "COM1"
                                  << "9600"
                                  << "5"
                                  << "500";
    // Digits followed by other text are not a number: the speed falls back to 2400 instead of
    // being read as far as the digits go. PORT=1 is still shown as COM2.
    QTest::newRow("SPEED 9600bps") << QByteArray("PORT=1\r\nSPEED=9600bps\r\nONLINECODE=5\r\nLAMP=700\r\n") << true
                                   << "COM2"
                                   << "2400"
                                   << "5"
                                   << "700";
    // These are readable numbers, so there is no message, but they pick nothing: the ports end at
    // position 7 (COM8), and -1 stands before the first speed. The fields stay blank instead of
    // taking a default.
    QTest::newRow("positions outside the lists")
        << QByteArray("PORT=8\r\nSPEED=-1\r\nONLINECODE=5\r\nLAMP=700\r\n") << false << ""
        << ""
        << "5"
        << "700";
    // Both 0x and $ mark a hexadecimal number: 0x3 is position 3, COM4, and $8 is position 8,
    // 256000. LAMP is present but empty here and is shown empty; 500 is only for a missing key.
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
    // The rows hold only the keys; the section line is put in front here, as keys outside the
    // section would not count as settings.
    writeFile(iniPath(), kSection + "\r\n" + keys);

    ScriptedMessages m;
    // The message is raised while the screen is being created, so it has to be announced before
    // the constructor runs.
    if (error)
        m.expectMessage(QStringLiteral("설정파일(Setup.ini)의 "), QString(), true);
    TfrmSetup f;  // the screen still opens
    VERIFY_MESSAGES(m);
    QCOMPARE(f.cbPort->currentText(), port);
    QCOMPARE(f.cbSpd->currentText(), speed);
    QCOMPARE(f.edOnCd->text(), onlineCode);
    QCOMPARE(f.edLamp->text(), lamp);
    // Blank text alone could also come from an entry without text; index -1 shows that no entry is
    // selected.
    if (port.isEmpty())
        QCOMPARE(f.cbPort->currentIndex(), -1);
}

void TestSetup::typedTextPicksAnEntry_data()
{
    QTest::addColumn<QString>("typedPort");
    QTest::addColumn<QString>("typedSpeed");
    QTest::addColumn<QByteArray>("saved");
    // COM8 is the last port, position 7, and 56000 is at position 6.
    QTest::newRow("entries") << "COM8"
                             << "56000" << QByteArray("PORT=7\r\nSPEED=6\r\n");
    // " com2 " still finds COM2 and saves position 1.
    QTest::newRow("letter case and blanks aside") << " com2 "
                                                  << "4800" << QByteArray("PORT=1\r\nSPEED=1\r\n");
    // Text that matches no entry is saved as -1, not as the typed text and not as the entry
    // selected before.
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
    // The field already shows COM1; selecting it makes the first key replace that text instead of
    // adding to it.
    f.cbPort->lineEdit()->selectAll();
    QTest::keyClicks(f.cbPort->lineEdit(), typedPort);
    // With an empty string keyClicks sends no key and the selected COM1 would remain, so this row
    // clears the field itself.
    if (typedPort.isEmpty())
        f.cbPort->lineEdit()->clear();
    // The speed is set as edit text without key presses, so the two lists cover both ways text can
    // get in.
    f.cbSpd->setEditText(typedSpeed);
    f.btnSave->click();
    QCOMPARE(readFile(iniPath()), kSection + "\r\n" + saved + "ONLINECODE=\r\nLAMP=500\r\n");
    VERIFY_MESSAGES(m);
}

// A file an editor saved in UTF-8 or UTF-16: the screen names the encoding, shows what the
// file holds, and saving writes it back as windows-949 with every other line kept in meaning.
void TestSetup::otherEncoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("named");
    const QString text = QString::fromUtf8("; station 3\r\n[환경설정]\r\nPORT=2\r\nSPEED=4\r\nMEMO=메모\r\n"
                                           "ONLINECODE=7\r\nLAMP=800\r\n");
    QTest::newRow("UTF-8") << text.toUtf8() << "UTF-8";
    // toUtf8() writes no byte-order mark, so it is put in front by hand. This row and the one
    // before it must give the same name with and without the mark.
    QTest::newRow("UTF-8 with a byte-order mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << "UTF-8";
    // This encoder writes no mark by default; the two bytes in front of the text mark it as
    // little-endian UTF-16.
    QStringEncoder utf16(QStringEncoder::Utf16LE);
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE") + QByteArray(utf16.encode(text)) << "UTF-16";
}

void TestSetup::otherEncoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, named);
    writeFile(iniPath(), bytes);
    {
        ScriptedMessages m;
        m.expectMessage(QStringLiteral("설정 파일 "), QString(), true);
        TfrmSetup f;
        VERIFY_MESSAGES(m);
        // The message has to name both the encoding found and the one the file should have.
        const QString shown = m.seen().join(u' ');
        QVERIFY2(shown.contains(named) && shown.contains(QStringLiteral("windows-949")), qPrintable(shown));
        QCOMPARE(f.cbPort->currentText(), QStringLiteral("COM3"));
        QCOMPARE(f.cbSpd->currentText(), QStringLiteral("19200"));
        QCOMPARE(f.edOnCd->text(), QStringLiteral("7"));
        QCOMPARE(f.edLamp->text(), QStringLiteral("800"));
        f.btnSave->click();
    }
    // After the save the comment and MEMO are still there, but the section name and the MEMO value
    // are now windows-949 bytes, and a byte-order mark is gone.
    QCOMPARE(readFile(iniPath()),
             QByteArray("; station 3\r\n") + kSection
                 + "\r\nPORT=2\r\nSPEED=4\r\nMEMO=\xB8\xDE\xB8\xF0\r\nONLINECODE=7\r\nLAMP=800\r\n");
    QCOMPARE(setupini::EncodingProblem(readFile(iniPath())), QString());
    ScriptedMessages quiet;  // read as it should be now
    TfrmSetup again;
    VERIFY_MESSAGES(quiet);
}

void TestSetup::encodingProblem_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("named");  // empty: no problem
    QTest::newRow("windows-949") << kSection + "\r\nPORT=0\r\n" << QString();
    // Plain ASCII has the same bytes in windows-949 and in UTF-8, so there is nothing to report; a
    // missing section is not an encoding problem.
    QTest::newRow("plain ASCII, no section") << QByteArray("PORT=0\r\n") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    // Has no byte-order mark, so the encoding must be told from the bytes of the section name
    // alone.
    QTest::newRow("UTF-8 section") << QString::fromUtf8("[환경설정]\nPORT=0\n").toUtf8() << "UTF-8";
    // 똠 is 8C 63 in windows-949 only: a file holding it is still windows-949.
    QTest::newRow("windows-949 beyond EUC-KR") << kSection + "\r\nMEMO=\x8C\x63\r\n" << QString();
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE[\0P\0") << "UTF-16";
    QTest::newRow("bytes of no encoding") << kSection + "\r\nPORT=0\r\nMEMO=\x80\x80\xC8\r\n"
                                          << "3 번째 줄";
}

void TestSetup::encodingProblem()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, named);
    const QString problem = setupini::EncodingProblem(bytes);
    // An empty result means the bytes can be read as they are. Any other result must name what was
    // found and also tell the user which encoding to save the file in.
    if (named.isEmpty()) {
        QCOMPARE(problem, QString());
    } else {
        QVERIFY2(problem.contains(named), qPrintable(problem));
        QVERIFY2(problem.contains(QStringLiteral("windows-949 (한국어 ANSI, CP949) 로 저장하십시오")),
                 qPrintable(problem));
    }
}

QTEST_MAIN(TestSetup)
#include "tst_setup.moc"
