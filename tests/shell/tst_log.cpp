// The station's log: what one registration and a login leave in the daily file (never a
// password), the time-stamped line, the days kept, files other users of the group can write,
// a day file that cannot be written, a folder that cannot be written, and the secrets of a
// connection string hidden.
#include "app/Login_F.h"
#include "config/Log.h"
#include "tests/pig/PigFixture.h"
#include "tests/shell/Fixture.h"
#include "ui/Setup.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace pigtest;

namespace {

// The lines of today's file of the category.
QStringList linesOf(const QString& folder, const QString& category)
{
    QFile f(stationlog::DailyFile(folder, QDate::currentDate()));
    // A file that cannot be opened gives an empty list, so the test that called this fails on its
    // own count of lines, not here.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList out;
    // The bytes are decoded as UTF-8 because log lines carry Korean names, such as the one the
    // login test expects.
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        // The category counts only with a blank before it and ": " after it. Both "info
        // tagstation.register: ..." and "warning tagstation.register: ..." match, whatever the
        // level, while a longer category that merely starts the same does not.
        if (line.contains(QStringLiteral(" ") + category + QStringLiteral(": ")))
            out << line;
    }
    return out;
}

// A stamp such as "2026-03-02 08:15:30.123" is 23 characters long and one blank follows, so the
// level starts at index 24. That is why the tests compare lines[0].mid(24) with a fixed text.
const QRegularExpression kStamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} (info|warning) "));

}  // namespace

// Qt Test runs init and cleanup around every data row, so each row starts with an empty folder and
// a newly installed log. The checks for exactly one line of a category depend on that.
class TestLog : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> folder;

private slots:
    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        stationlog::Install();
        // A failure here makes Qt Test skip the row's test function, so no test runs with a log
        // that has no folder.
        QVERIFY(stationlog::SetFolder(folder->path(), 30));
    }
    void cleanup()
    {
        // The log is taken down before its folder is deleted, so no message can be on its way to a
        // file in a folder that is gone.
        stationlog::Uninstall();
        folder.reset();
    }

    void registration_data();
    void registration();
    void login_data();
    void login();
    void settingsSaved_data();
    void settingsSaved();
    void daysKept_data();
    void daysKept();
    void groupWritable();
    void unwritableDayFile();
    void unwritableFolder();
    void redact_data();
    void redact();
};

void TestLog::registration_data()
{
    QTest::addColumn<bool>("refuseAudit");
    QTest::addColumn<QString>("expected");  // what the register line holds after its time stamp
    QTest::newRow("registered") << false
                                << "info tagstation.register: registered: pig office 101 date 2026-03-02 receive 1 "
                                   "carcass 1 side 1 tag 41000000001 operator 1001 note: insert : 1";
    QTest::newRow("refused by the database")
        << true
        << "warning tagstation.register: not registered: pig office 101 date 2026-03-02 receive 1 carcass 1 side 1 "
           "tag 41000000001 operator 1001 error: audit refused";
}

void TestLog::registration()
{
    QFETCH(bool, refuseAudit);
    QFETCH(QString, expected);

    Fixture f;
    f.addShipment();
    if (refuseAudit) {
        // The trigger aborts the insert into auclogtag with the text "audit refused", the same
        // words that end the expected log line. It has to exist before the save button is clicked.
        f.db.exec(QStringLiteral("create trigger refuse_audit before insert on auclogtag "
                                 "begin select raise(abort, 'audit refused'); end"));
        f.messages.expectMessage(QStringLiteral("자료등록 오류입니다! 확인하세요 "), QString(), true);
    }
    TfrmPig_F& s = f.open();
    // The carcass and side on the screen are checked before the save, because the expected line
    // names "carcass 1 side 1".
    QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("1/1"));
    s.edTagNo->setText(QStringLiteral("41000000001"));
    QTest::mouseClick(s.btnSav, Qt::LeftButton);
    VERIFY_MESSAGES(f.messages);

    const QStringList lines = linesOf(folder->path(), QStringLiteral("tagstation.register"));
    // One registration leaves exactly one line, whether it went through or was refused. The check
    // also guards lines[0] below, since a failed QCOMPARE leaves the function.
    QCOMPARE(lines.size(), 1);
    // The time differs on every run, so the stamp is only matched by its form. The rest of the
    // line is compared word for word.
    QVERIFY2(kStamp.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QCOMPARE(lines[0].mid(24), expected);
    if (refuseAudit)
        QVERIFY(!linesOf(folder->path(), QStringLiteral("tagstation.db")).isEmpty());  // the statement that failed
}

void TestLog::login_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");  // the box shown, empty on success
    QTest::addColumn<QString>("expected");

    // The rows cover the outcomes by level: a refusal is a warning that gives its reason, a
    // successful login is an info line with the user's name.
    QTest::newRow("wrong password") << "1001"
                                    << "4321"
                                    << "비밀번호를 확인하세요."
                                    << "warning tagstation.station: login refused: user 1001 - wrong password";
    QTest::newRow("unknown user") << "9999"
                                  << "1234"
                                  << "사용자 번호가 존재하지 않습니다!"
                                  << "warning tagstation.station: login refused: user 9999 unknown";
    QTest::newRow("logged in") << "1001"
                               << "1234"
                               << ""
                               << "info tagstation.station: login: user 1001 김철수";
}

void TestLog::login()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, expected);

    // The demo data is declared before the form, so it is destroyed after it and the form never
    // outlives its database.
    DemoFixture demo;
    ScriptedMessages m;
    if (!message.isEmpty())
        m.expectMessage(message);
    TfrmLogin_F f;
    f.show();
    f.edtUsrId->setText(user);
    f.edtPssWrd->setText(password);
    f.btnOkClick();
    VERIFY_MESSAGES(m);

    const QStringList lines = linesOf(folder->path(), QStringLiteral("tagstation.station"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(kStamp.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QCOMPARE(lines[0].mid(24), expected);
    // The whole file is searched, not only the lines of the login's category, so a password
    // written under another category would be found too. In the first row the text looked for is
    // 4321, in the others 1234.
    QFile whole(stationlog::DailyFile(folder->path(), QDate::currentDate()));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QVERIFY2(!whole.readAll().contains(password.toUtf8()), "the password is in the log");
}

void TestLog::settingsSaved_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("expected");  // after "<path> saved: was "
    // The line shows the settings before and after the save. The old half must agree with what
    // writeSetup puts into the file in settingsSaved: "0", "2", "1", "500" become PORT=0 SPEED=2
    // ONLINECODE=1 LAMP=500.
    QTest::newRow("changed") << true
                             << "PORT=0 SPEED=2 ONLINECODE=1 LAMP=500 - now PORT=2 SPEED=4 ONLINECODE=17 LAMP=800";
    // Without an earlier file there are no old values, and the word "missing" stands in their
    // place.
    QTest::newRow("first saved") << false << "missing - now PORT=2 SPEED=4 ONLINECODE=17 LAMP=800";
}

void TestLog::settingsSaved()
{
    QFETCH(bool, existing);
    QFETCH(QString, expected);
    TempWorkDir work;
    if (existing)
        work.writeSetup(QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("500"));
    ScriptedMessages m;
    TfrmSetup setup;
    TfrmSetup::Choose(setup.cbPort, 2);
    TfrmSetup::Choose(setup.cbSpd, 4);
    setup.edOnCd->setText(QStringLiteral("17"));
    setup.edLamp->setText(QStringLiteral("800"));
    setup.btnSaveClick();
    VERIFY_MESSAGES(m);

    const QStringList lines = linesOf(folder->path(), QStringLiteral("tagstation.settings"));
    QCOMPARE(lines.size(), 1);
    // The path of Setup.ini lies in a temporary folder that changes with each run, so this part is
    // built here and the data rows hold only what follows it.
    const QString head = QStringLiteral("info tagstation.settings: ")
                         + QDir(work.path()).filePath(QStringLiteral("Setup.ini")) + QStringLiteral(" saved: was ");
    QCOMPARE(lines[0].mid(24), head + expected);
}

// Day files as a station leaves them: "N" is the file of the day N days from a base day,
// written last that day; "N@M" one written last M days from the base day (by a clock that was
// wrong then); "Nu" a user's own file of day N (tagstation-DATE-kiosk.log), which goes with
// its day. The check runs `now` days from the base day.
namespace {
QStringList daily(int from, int to, const QString& suffix = QString())
{
    QStringList out;
    for (int d = from; d <= to; ++d)
        out << QString::number(d) + suffix;
    return out;
}
}  // namespace

void TestLog::daysKept_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("now");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("left");

    // Every day for 40 days: today's and the 30 days before it; a user's file with its day.
    QTest::newRow("30 days, run daily") << 30 << 0 << daily(-40, 0) + QStringList{"-31u", "-30u", "-2u"}
                                        << daily(-30, 0) + QStringList{"-30u", "-2u"};
    QTest::newRow("1 day, run daily") << 1 << 0 << daily(-3, 0) << QStringList{"-1", "0"};
    // Days it did not run are not counted: what it wrote on its last days stays.
    QTest::newRow("3 days, after a month off")
        << 3 << 0 << QStringList{"-60", "-31", "-30", "-29", "-2", "-1", "0"} << QStringList{"-29", "-2", "-1", "0"};
    QTest::newRow("30 days, after a month off") << 30 << 0 << QStringList{"-60", "-31", "-30", "-29", "-2", "-1", "0"}
                                                << QStringList{"-60", "-31", "-30", "-29", "-2", "-1", "0"};
    // The clock 40 days ahead for a moment: the day file of that moment is made, nothing goes.
    QTest::newRow("clock set 40 days ahead")
        << 30 << 40 << daily(-29, 0) + QStringList{"40"} << daily(-29, 0) + QStringList{"40"};
    // ... and set right again the next day: the file of the moment stays until it is old itself.
    QTest::newRow("clock set right again")
        << 30 << 1 << daily(-29, 0) + QStringList{"40@40", "1"} << daily(-29, 1) + QStringList{"40@40"};
    // The clock 40 days back (a dead battery): the days really last run look newer than now.
    QTest::newRow("clock set 40 days back")
        << 30 << -40 << daily(-29, 0) + QStringList{"-40"} << daily(-40, -40) + daily(-29, 0);
    // A file named for an old day but written today (copied, or touched) is as new as it is.
    QTest::newRow("old name, written lately")
        << 1 << 0 << QStringList{"-90@-1", "-5", "0"} << QStringList{"-90@-1", "0"};
}

void TestLog::daysKept()
{
    QFETCH(int, days);
    QFETCH(int, now);
    QFETCH(QStringList, files);
    QFETCH(QStringList, left);
    QTemporaryDir dir;
    const QDateTime base(QDate(2026, 3, 31), QTime(10, 0));
    const auto path = [&](const QString& file) {
        QString n = file.section(u'@', 0, 0);
        const bool user = n.endsWith(u'u');
        if (user)
            n.chop(1);
        return stationlog::DailyFile(dir.path(), base.date().addDays(n.toInt()),
                                     user ? QStringLiteral("kiosk") : QString());
    };
    for (const QString& file : files) {
        QFile f(path(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QString written = file.section(u'@', 1, 1);
        if (written.isEmpty())
            written = file.section(u'@', 0, 0).remove(u'u');
        QVERIFY(f.setFileTime(base.addDays(written.toInt()).addSecs(-3600), QFileDevice::FileModificationTime));
    }
    QFile other(dir.filePath(QStringLiteral("other.log")));  // not a station file: kept
    QVERIFY(other.open(QIODevice::WriteOnly));
    QVERIFY(other.setFileTime(base.addDays(-400), QFileDevice::FileModificationTime));
    other.close();

    stationlog::RemoveOldFiles(dir.path(), days, base.addDays(now));
    QStringList found;
    for (const QString& file : files)
        if (QFile::exists(path(file)))
            found << file;
    QStringList expected = left;
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(found, expected);
    QVERIFY(QFile::exists(other.fileName()));
}

void TestLog::groupWritable()
{
#ifdef Q_OS_UNIX
    // Whatever the umask, a file the log makes is rw-rw-r--: another user of the log folder's
    // group (the operator after a run as root) writes to it too.
    QTemporaryDir dir;
    // A umask of 022 would normally take the group's write permission from a new file. It belongs
    // to the whole process, so it is put back before the first check that could leave the
    // function.
    const mode_t saved = ::umask(022);
    const bool opened = stationlog::SetFolder(dir.path(), 30);
    ::umask(saved);
    QVERIFY(opened);
    const QFile::Permissions p = QFile::permissions(stationlog::DailyFile(dir.path(), QDate::currentDate()));
    // The User bits describe whoever runs the test and differ between root and others, so they are
    // masked out. What remains is the mode itself: read and write for owner and group, read for
    // the rest.
    QCOMPARE(p & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther);
#else
    QSKIP("file modes are a Unix matter");
#endif
}

void TestLog::unwritableDayFile()
{
    // Today's file cannot be opened (here a folder stands in its place, which stops root too):
    // the station writes a file of its own user rather than none.
    QTemporaryDir dir;
    const QString day = stationlog::DailyFile(dir.path(), QDate::currentDate());
    QVERIFY(QDir().mkpath(day));
    // SetFolder still reports success, because a file of the user's own can be written in this
    // folder. In unwritableFolder nothing can be written and it returns false.
    QVERIFY(stationlog::SetFolder(dir.path(), 30));
    qCInfo(stationlog::lcStation) << "still written";
    const QString own = stationlog::DailyFile(dir.path(), QDate::currentDate(), stationlog::UserName());
    // This pins the form of the name: for a user called kiosk on 2026-03-02 it is
    // tagstation-2026-03-02-kiosk.log.
    QCOMPARE(
        QFileInfo(own).fileName(),
        QStringLiteral("tagstation-%1-%2.log").arg(QDate::currentDate().toString(Qt::ISODate), stationlog::UserName()));
    QFile f(own);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(own));
    // The file is read while the log is still installed, so the line must have reached the file by
    // the time qCInfo returned.
    QVERIFY(f.readAll().contains("tagstation.station: still written"));
}

void TestLog::unwritableFolder()
{
    // A folder below a plain file can never be made, not even by root.
    QFile blocker(folder->filePath(QStringLiteral("plain")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString bad = folder->filePath(QStringLiteral("plain/logs"));
    QVERIFY(!stationlog::SetFolder(bad, 30));
    // Logging without a usable folder must neither stop the program nor create the folder, which
    // the next check confirms.
    qCInfo(stationlog::lcStation) << "the station goes on";
    QVERIFY(!QFileInfo::exists(bad));
    // Another folder afterwards is written again.
    QVERIFY(stationlog::SetFolder(folder->path(), 30));
    qCInfo(stationlog::lcStation) << "written again";
    // Only "written again" is found. The earlier message went neither to the folder set in init,
    // which is this same one, nor was it kept and written later.
    QCOMPARE(linesOf(folder->path(), QStringLiteral("tagstation.station")).size(), 1);
}

void TestLog::redact_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("redacted");
    // The value up to the next semicolon becomes three stars whatever its length, so the stars do
    // not tell how long the password is. The user and the server stay readable.
    QTest::newRow("ODBC string") << "Driver=FreeTDS;Server=10.0.0.5;UID=sa;PWD=S3cret;Database=auction"
                                 << "Driver=FreeTDS;Server=10.0.0.5;UID=sa;PWD=***;Database=auction";
    // Inside braces a semicolon does not end the value. Stopping at the first one would leave
    // "b=c}" of the password in the text.
    QTest::newRow("braced, with a semicolon inside") << "DSN=auc;Password={a;b=c};UID=x"
                                                     << "DSN=auc;Password=***;UID=x";
    // The key is found in any case and with blanks around the equals sign, and is kept as typed:
    // "pwd = hush" becomes "pwd = ***".
    QTest::newRow("lower case, spaces, at the end") << "uid=x; pwd = hush"
                                                    << "uid=x; pwd = ***";
    QTest::newRow("nothing secret") << "DSN=auc"
                                    << "DSN=auc";
}

void TestLog::redact()
{
    QFETCH(QString, text);
    QFETCH(QString, redacted);
    QCOMPARE(stationlog::Redact(text), redacted);
}

QTEST_MAIN(TestLog)
#include "tst_log.moc"
