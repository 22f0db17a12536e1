// The installation file: drivers, where the password may come from, and what start-up does
// with a file it cannot use.
#include "app/Startup.h"
#include "config/Errors.h"
#include "config/InstallConfig.h"
#include "tests/common/ScriptedMessages.h"

#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Shared by the rows and by load(), which searches the text of a refusal for it.
const QString kPassword = QStringLiteral("S3cret-db-pw");

// Writes an installation file into the test's own directory and returns its path, or an empty
// string when the file can't be opened. An existing file of that name is replaced.
QString writeIni(const QTemporaryDir& dir, const QByteArray& text, QFile::Permissions perms)
{
    const QString path = dir.filePath(QStringLiteral("tagstation.ini"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    f.write(text);
    f.close();
    // The mode is set only after the file is written and closed. It replaces whatever the
    // process's umask gave, so a row gets exactly the read bits it asks for.
    QFile::setPermissions(path, perms);
    return path;
}

// The three modes differ only in who besides the owner may read, so rows with the same text show
// the effect of the read bits alone.
const QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
const QFile::Permissions kGroupReads = kOwnerOnly | QFile::ReadGroup;
const QFile::Permissions kWorldReads = kOwnerOnly | QFile::ReadGroup | QFile::ReadOther;

}  // namespace

// The password variable belongs to the whole process, so the tests share it. It is saved once
// before the first test and put back after each test and each data row. A test that calls Load
// sets or clears it first if its result could depend on it.
class TestInstallation : public QObject {
    Q_OBJECT
    QByteArray savedEnvPassword;
    // Kept beside the saved bytes because qgetenv returns an empty array both for an unset
    // variable and for one set to nothing. The flag lets cleanup() tell the two apart.
    bool hadEnvPassword = false;

private slots:
    void initTestCase()
    {
        hadEnvPassword = qEnvironmentVariableIsSet("TAGSTATION_DB_PASSWORD");
        savedEnvPassword = qgetenv("TAGSTATION_DB_PASSWORD");
    }
    // Qt Test runs this after every data row, also when a failed check has returned early from the
    // test, so one row's password can't leak into the next.
    void cleanup()
    {
        if (hadEnvPassword)
            qputenv("TAGSTATION_DB_PASSWORD", savedEnvPassword);
        else
            qunsetenv("TAGSTATION_DB_PASSWORD");
    }

    void load_data();
    void load();
    void missingFile();
    void startupRefuses_data();
    void startupRefuses();
    void longValueShortened();
    void guideSampleLoads();
    void unknownNames_data();
    void unknownNames();
    void nearest_data();
    void nearest();
    void defaultsNamed();
    void everyKeyDocumented_data();
    void everyKeyDocumented();
};

// Each row combines a file text, a file mode and an environment value. An accepted row has an
// empty error and gives the password the station should end up with.
void TestInstallation::load_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("permissions");
    QTest::addColumn<QString>("envPassword");  // "-" for unset
    QTest::addColumn<QString>("error");        // start of the Korean message, empty when accepted
    QTest::addColumn<QString>("password");

    const QByteArray pg = "[database]\ndriver=postgres\ndatabase=auction\nuser=station\npassword=" + kPassword.toUtf8()
                          + "\n";
    // Holds no password at all, so it may be readable by everyone. The environment row below
    // relies on that to be accepted.
    const QByteArray noPw = "[database]\ndriver=odbc\ndsn=auc\nuser=station\n";
    // Only the start of the message: load() compares with startsWith, so what follows it may vary.
    const QString readable = QStringLiteral("설치 파일에 데이터베이스 암호가 있는데 다른 사용자도 읽을 수 있습니다");
    QTest::newRow("password, world-readable file") << pg << int(kWorldReads) << "-" << readable << "";
    QTest::newRow("password, group-readable file") << pg << int(kGroupReads) << "-" << readable << "";
    QTest::newRow("password, owner-only file") << pg << int(kOwnerOnly) << "-"
                                               << "" << kPassword;
    QTest::newRow("password from the environment") << noPw << int(kWorldReads) << "env-pw"
                                                   << ""
                                                   << "env-pw";
    // Both sources give a password here, and the environment's must win over the file's.
    QTest::newRow("environment before the file") << pg << int(kOwnerOnly) << "env-pw"
                                                 << ""
                                                 << "env-pw";
    // The file is owner-only, so the driver alone can be the reason for the refusal.
    QTest::newRow("unknown driver") << QByteArray("[database]\ndriver=mssql\n") << int(kOwnerOnly) << "-"
                                    << "알 수 없는 데이터베이스 드라이버입니다"
                                    << "";
    // A password written into the connection string is a password in the file all the same.
    const QByteArray dsnPw = "[database]\ndriver=odbc\ndsn=Driver=FreeTDS;Server=10.0.0.5;PwD=" + kPassword.toUtf8()
                             + "\n";
    // Lower case with blanks around the name, where the text above has mixed case and none. Both
    // spellings must be recognised as a password.
    const QByteArray dsnPassword = "[database]\ndriver=odbc\ndsn=Driver=FreeTDS; password =" + kPassword.toUtf8()
                                   + "\n";
    QTest::newRow("Pwd= in dsn, group-readable file") << dsnPw << int(kGroupReads) << "-" << readable << "";
    QTest::newRow("password= in dsn, world-readable file") << dsnPassword << int(kWorldReads) << "-" << readable << "";
    // Accepted with an empty password column: a password inside the dsn stays there and is not
    // copied into the password field.
    QTest::newRow("Pwd= in dsn, owner-only file") << dsnPw << int(kOwnerOnly) << "-"
                                                  << ""
                                                  << "";
}

void TestInstallation::load()
{
    QFETCH(QByteArray, text);
    QFETCH(int, permissions);
    QFETCH(QString, envPassword);
    QFETCH(QString, error);
    QFETCH(QString, password);
    // "-" removes the variable, which is not the same as setting it to an empty string.
    if (envPassword == u"-")
        qunsetenv("TAGSTATION_DB_PASSWORD");
    else
        qputenv("TAGSTATION_DB_PASSWORD", envPassword.toUtf8());
    QTemporaryDir dir;
    const QString path = writeIni(dir, text, QFile::Permissions(permissions));
    // Stops here if the file could not be written, so that isn't mistaken for Load refusing the
    // row's text.
    QVERIFY(!path.isEmpty());

    try {
        const InstallConfig c = InstallConfig::Load(path);
        QVERIFY2(error.isEmpty(), "accepted a file it should refuse");
        QCOMPARE(c.password, password);
    } catch (const ConfigError& e) {
        // Must come before the startsWith check. Every text starts with an empty string, so an
        // unexpected refusal of an accepted row would otherwise pass.
        QVERIFY2(!error.isEmpty(), qPrintable(e.text()));
        QVERIFY2(e.text().startsWith(error), qPrintable(e.text()));
        QVERIFY2(!e.text().contains(kPassword), "the password appeared in the message");
    }
}

void TestInstallation::missingFile()
{
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(ConfigError, InstallConfig::Load(dir.filePath(QStringLiteral("none.ini"))));
}

// An empty text means that no installation file is written at all, not that an empty one is.
void TestInstallation::startupRefuses_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("makeDatabase");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("no installation file") << QByteArray() << false << false;
    QTest::newRow("SQLite file missing: never created")
        << QByteArray("[database]\ndriver=sqlite\ndatabase=auction.db\n") << false << false;
    QTest::newRow("unknown driver") << QByteArray("[database]\ndriver=oracle\n") << false << false;
    QTest::newRow("SQLite file present, relative to the file")
        << QByteArray("[database]\ndriver=sqlite\ndatabase=auction.db\n") << true << true;
}

void TestInstallation::startupRefuses()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, makeDatabase);
    QFETCH(bool, accepted);
    qunsetenv("TAGSTATION_DB_PASSWORD");
    QTemporaryDir dir;
    // For the empty text this path names a file that doesn't exist.
    const QString path = text.isEmpty() ? dir.filePath(QStringLiteral("tagstation.ini"))
                                        : writeIni(dir, text, kOwnerOnly);
    const QString dbPath = dir.filePath(QStringLiteral("auction.db"));
    // Opening for writing is enough to create the file, which stays empty. The accepted row thus
    // shows that this step asks for the database file's presence, not its contents.
    if (makeDatabase) {
        QFile f(dbPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    ScriptedMessages m;
    // The expected box has to be registered before LoadInstallation runs. An accepted row
    // registers none.
    if (!accepted)
        m.expectMessage(QStringLiteral("프로그램을 시작할 수 없습니다.\n\n"), QStringLiteral("설치 파일 오류"), true);
    const std::optional<InstallConfig> c = startup::LoadInstallation(path);
    VERIFY_MESSAGES(m);
    // A mismatch returns from the test here, so c is never dereferenced below when it is empty.
    QCOMPARE(c.has_value(), accepted);
    // The file says just "auction.db", and the accepted result must be the full path beside the
    // installation file. In a refused row nothing may exist there, since opening a missing SQLite
    // file would normally create it.
    if (accepted)
        QCOMPARE(c->database, dbPath);
    else
        QVERIFY(!QFile::exists(dbPath));
}

// A value of thousands of characters: the whole text goes to stderr, the box shows every line
// shortened, so it fits a small touch screen.
void TestInstallation::longValueShortened()
{
    QTemporaryDir dir;
    const QString longDriver(5000, u'x');
    const QString path = writeIni(dir, "[database]\ndriver=" + longDriver.toUtf8() + "\n", kOwnerOnly);
    ScriptedMessages m;
    m.expectMessage(QStringLiteral("프로그램을 시작할 수 없습니다.\n\n알 수 없는 데이터베이스 드라이버입니다"),
                    QStringLiteral("설치 파일 오류"), true);
    QVERIFY(!startup::LoadInstallation(path).has_value());
    VERIFY_MESSAGES(m);
    // value(0) gives an empty string if no box was seen. The loop would then pass on one empty
    // line, but the check for the ellipsis fails.
    const QString shown = m.seen().value(0);
    for (const QString& line : shown.split(u'\n'))
        QVERIFY2(line.size() <= 100, qPrintable(QString::number(line.size())));
    // Shows that the long value was cut with a mark, not left out altogether.
    QVERIFY(shown.contains(QStringLiteral(" … ")));
}

// The installation file printed in the administrator's guide loads as printed, every name in
// it known.
void TestInstallation::guideSampleLoads()
{
    QFile readme(QStringLiteral(TAGSTATION_ADMIN_GUIDE));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(u'\n');
    // indexOf matches the pattern against the whole line, so the trailing ".*" is needed to cover
    // the rest of it. The result is -1 when no line matches.
    const int head = lines.indexOf(QRegularExpression(QStringLiteral("^- `tagstation.ini`, the installation file.*")));
    QVERIFY2(head >= 0, "the guide's installation file sample was not found");
    QByteArray sample;
    bool started = false;
    // Skips ahead to the first line indented by six blanks, then copies with that indent removed:
    // "      driver=odbc" becomes "driver=odbc". Blank lines within the sample are kept, and the
    // first other line with less indent ends it.
    for (int i = head + 1; i < lines.size(); ++i) {
        const QString& l = lines[i];
        if (l.startsWith(QStringLiteral("      "))) {
            started = true;
            sample += l.mid(6).toUtf8() + '\n';
        } else if (started && !l.trimmed().isEmpty()) {
            break;
        } else if (started) {
            sample += '\n';
        }
    }
    QVERIFY2(sample.contains("[database]"), sample.constData());
    qunsetenv("TAGSTATION_DB_PASSWORD");
    QTemporaryDir dir;
    // A group-readable file is refused if it holds a password, so loading it this way also
    // requires the printed sample to carry none.
    const InstallConfig c = InstallConfig::Load(writeIni(dir, sample, kGroupReads));
    QCOMPARE(c.driver, QStringLiteral("odbc"));
    QCOMPARE(c.dsn, QStringLiteral("auc"));
    QCOMPARE(c.database, QStringLiteral("auction"));
    QCOMPARE(c.user, QStringLiteral("tagstation"));
    QCOMPARE(c.password, QString());
    QCOMPARE(c.PortDevice(QStringLiteral("COM1")), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(c.settingsCode, QStringLiteral("7194"));
    QCOMPARE(c.warnings, QStringList());
}

// A name the station does not read is said with the nearest it knows; the value it meant to
// give is not taken (the default stands), and a refusal that follows names the slip too.
void TestInstallation::unknownNames_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("refusal");  // a part of the refusal's text; empty: accepted
    const QByteArray db = "[database]\ndriver=sqlite\ndatabase=auction.db\n";
    QTest::newRow("known names only") << db + "[log]\ndays=3\n[ports]\ncom1=/dev/ttyUSB0\n" << QStringList{} << "";
    QTest::newRow("misspelt key: letters swapped") << QByteArray("[database]\ndrvier=odbc\ndatabase=auction.db\n")
                                                   << QStringList{"[database] drvier: 알 수 없는 항목 (driver?)"} << "";
    QTest::newRow("misspelt key, letter case aside")
        << db + "[Display]\nFullScren=true\n"
        << QStringList{"[Display] FullScren: 알 수 없는 항목 (fullscreen?)"} << "";
    // The key exists, but under another section, so the hint names that section as well.
    QTest::newRow("key of another section") << db + "days=3\n"
                                            << QStringList{"[database] days: 알 수 없는 항목 ([log] days?)"} << "";
    QTest::newRow("nothing near")
        << db + "colour=red\n"
        << QStringList{"[database] colour: 알 수 없는 항목 (알려진 항목: driver, database, dsn, "
                       "host, port, user, password, timeout, offline, offline_login_days)"}
        << "";
    // COM9 is one character away from each of COM1 to COM8, and the first of them is offered.
    QTest::newRow("port beyond COM8") << db + "[ports]\nCOM9=/dev/ttyUSB0\n"
                                      << QStringList{"[ports] COM9: 알 수 없는 항목 (COM1?)"} << "";
    // The market's SQL Server set-up under a misspelt section: the station falls back to the
    // embedded database and refuses it; the refusal names the section.
    QTest::newRow("misspelt section")
        << QByteArray("[databse]\ndriver=odbc\ndsn=auc\n")
        << QStringList{"[databse]: 알 수 없는 구역 (database?): 이 구역의 driver, dsn 은(는) 읽지 않습니다"}
        << "[databse]: 알 수 없는 구역 (database?)";
    // The rows above show that a slip alone is accepted, so timeout=0 brings the refusal here. For
    // a refused row only the refusal column is compared, as Load returns no config to take
    // warnings from.
    QTest::newRow("refused value and a slip")
        << db + "timeout=0\ntimout=5\n"
        << QStringList{"[database] timout: 알 수 없는 항목 (timeout?)"}
        << "설치 파일에서 읽지 않은 이름: [database] timout: 알 수 없는 항목 (timeout?)";
}

void TestInstallation::unknownNames()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, warnings);
    QFETCH(QString, refusal);
    qunsetenv("TAGSTATION_DB_PASSWORD");
    QTemporaryDir dir;
    const QString path = writeIni(dir, text, kOwnerOnly);
    try {
        const InstallConfig c = InstallConfig::Load(path);
        QVERIFY2(refusal.isEmpty(), "the file was accepted");
        QCOMPARE(c.warnings, warnings);
        // Telling for the "drvier=odbc" row: the value odbc is dropped and the default sqlite
        // stands. The other accepted rows name sqlite themselves.
        QCOMPARE(c.driver, QStringLiteral("sqlite"));  // a misspelt driver key is not taken
    } catch (const ConfigError& e) {
        // Needed before the contains check, which is true for an empty refusal whatever the text.
        QVERIFY2(!refusal.isEmpty(), qPrintable(e.text()));
        QVERIFY2(e.text().contains(refusal), qPrintable(e.text()));
    }
}

// An empty second column means that no name is near enough to suggest.
void TestInstallation::nearest_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("nearest");
    QTest::newRow("swapped") << "drvier"
                             << "driver";
    QTest::newRow("one left out") << "timout"
                                  << "timeout";
    QTest::newRow("one added") << "dsnn"
                               << "dsn";
    QTest::newRow("two changed") << "passwort"
                                 << "password";
    QTest::newRow("letter case") << "WORKDIR"
                                 << "workdir";
    QTest::newRow("too far") << "colour"
                             << "";
    // "hxxt" differs from "host" in two letters, which is too many for a name this short.
    QTest::newRow("a short name takes one slip only") << "hxxt"
                                                      << "";
}

void TestInstallation::nearest()
{
    QFETCH(QString, name);
    QFETCH(QString, nearest);
    // The keys of all sections are pooled, so the rows needn't say which section a name belongs
    // to.
    QStringList all;
    for (const auto& [section, keys] : InstallConfig::KnownKeys())
        all += keys;
    QCOMPARE(InstallConfig::Nearest(name, all), nearest);
}

// What the file leaves out is named with the default the station takes.
void TestInstallation::defaultsNamed()
{
    qunsetenv("TAGSTATION_DB_PASSWORD");
    QTemporaryDir dir;
    const InstallConfig c = InstallConfig::Load(
        writeIni(dir, "[database]\ndriver=odbc\nuser=ts\n[ports]\nCOM1=/dev/ttyUSB0\n[log]\ndays=7\n", kOwnerOnly));
    QVERIFY(c.defaults.contains(QStringLiteral("[database] dsn=auc")));
    QVERIFY(c.defaults.contains(QStringLiteral("[database] database=auction")));
    QVERIFY(c.defaults.contains(QStringLiteral("[database] timeout=10")));
    QVERIFY(c.defaults.contains(QStringLiteral("[station] settings_code=7194")));
    // contains() on a list compares whole entries, and an entry goes on with "=" and its value.
    // Joining the list first turns this into a search for part of an entry.
    QVERIFY(!c.defaults.join(u' ').contains(QStringLiteral("[database] driver")));
    QVERIFY(!c.defaults.join(u' ').contains(QStringLiteral("[log] days")));
    // Joined so that the check holds whether the ports are listed in one entry or several. COM1 is
    // set in the file and must not be named as a default, while COM2 must.
    const QString ports = c.defaults.filter(QStringLiteral("[ports]")).join(u' ');
    QVERIFY2(ports.contains(QStringLiteral("COM2=/dev/ttyS1")) && !ports.contains(QStringLiteral("COM1=")),
             qPrintable(ports));
}

// Every key the station reads is in the administrator's guide, the manual page and the
// example installation file.
void TestInstallation::everyKeyDocumented_data()
{
    // For the key dsn the three forms give "`dsn`", ".B dsn" and "dsn=".
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("form");  // how a key is written there ("KEY" stands for it)
    QTest::newRow("administrator's guide") << QStringLiteral(TAGSTATION_ADMIN_GUIDE) << "`KEY`";
    QTest::newRow("manual page") << QStringLiteral(TAGSTATION_MANPAGE) << ".B KEY";
    QTest::newRow("example installation file") << QStringLiteral(TAGSTATION_EXAMPLE_INI) << "KEY=";
}

void TestInstallation::everyKeyDocumented()
{
    QFETCH(QString, file);
    QFETCH(QString, form);
    QFile f(file);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(file));
    const QString text = QString::fromUtf8(f.readAll());
    // Gaps are collected, not failed on one by one, so a single run names everything a document
    // lacks.
    QStringList missing;
    for (const auto& [section, keys] : InstallConfig::KnownKeys()) {
        if (!text.contains(u'[' + section + u']'))
            missing << u'[' + section + u']';
        for (const QString& key : keys) {
            if (section == u"ports" && key != u"COM1")
                continue;  // COM1 ... COM8 stand together
            // replace() changes the string it is called on, so each key works on a fresh copy and
            // form keeps its "KEY".
            if (!text.contains(QString(form).replace(QStringLiteral("KEY"), key)))
                missing << section + u' ' + key;
        }
    }
    QVERIFY2(missing.isEmpty(), qPrintable(file + QStringLiteral(" lacks: ") + missing.join(QStringLiteral(", "))));
}

// The class with Q_OBJECT is defined in this .cpp, so moc's output has to be included here, after
// the class.
QTEST_MAIN(TestInstallation)
#include "tst_installation.moc"
