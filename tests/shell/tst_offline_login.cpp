// A login while the server is away ([database] offline=journal): an operator who logged in on
// this station with the server may log in from the station's own record (a salted slow hash
// in the journal file), within [database] offline_login_days; a wrong password and an operator
// the station never saw are refused; the server decides again at the next online login; the
// password is in no file the station writes, and the journal file is kept from other users.
//
// The server away is a PostgreSQL address where nothing listens (the connection is refused at
// once); the server that answers is the demo day in SQLite.
#include "app/Login_F.h"
#include "config/Errors.h"
#include "config/Log.h"
#include "db/Journal.h"
#include "db/OperatorCache.h"
#include "db/RunValues.h"
#include "tests/common/ScriptedMessages.h"
#include "tests/shell/Fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString kAway = QStringLiteral("데이터베이스에 연결할 수 없습니다.\n");
const QString kOffline = QStringLiteral("서버에 연결할 수 없어 오프라인으로 로그인합니다.\n");
const QString kWrong = QStringLiteral("비밀번호를 확인하세요.");

// Fast hashes for records the tests write themselves (the count is kept with each record).
constexpr int kFewIterations = 1000;

// A server that takes the connection and never says a word (a line that went dead): the
// connection's wait ends with "no answer", not with a refusal.
struct SilentServer {
    int fd = -1;
    quint16 port = 0;
    SilentServer()
    {
#ifdef Q_OS_UNIX
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 8) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
#endif
    }
    ~SilentServer()
    {
#ifdef Q_OS_UNIX
        if (fd >= 0)
            ::close(fd);
#endif
    }
};

}  // namespace

class TestOfflineLogin : public QObject {
    Q_OBJECT
    std::unique_ptr<DemoFixture> fixture;
    QString oldCwd;
    QString work;  // the station's working folder: the journal lives here

    InstallConfig answering(bool offline = true, int days = 7) const
    {
        InstallConfig c;
        c.driver = QStringLiteral("sqlite");
        c.database = fixture->dbPath;
        c.offlineJournal = offline;
        c.offlineLoginDays = days;
        return c;
    }
    // A server address where nothing listens (port 1 is never a database).
    static InstallConfig away(bool offline = true, int days = 7, quint16 port = 1)
    {
        InstallConfig c;
        c.driver = QStringLiteral("postgres");
        c.database = QStringLiteral("auction");
        c.host = QStringLiteral("127.0.0.1");
        c.port = port;
        c.user = QStringLiteral("station");
        c.timeoutSeconds = 2;
        c.offlineJournal = offline;
        c.offlineLoginDays = days;
        return c;
    }
    QString journalPath() const { return QDir(work).absoluteFilePath(QStringLiteral("tagstation-journal.sqlite")); }

    // One press of 확 인 with these entries; returns whether the login closed accepted.
    static bool login(const QString& user, const QString& password)
    {
        TfrmLogin_F f;
        f.show();
        f.edtUsrId->setText(user);
        f.edtPssWrd->setText(password);
        f.btnOk->click();
        return f.result() == QDialog::Accepted && !f.isVisible();
    }
    void setServerPassword(const QString& user, const QString& password)
    {
        QSqlDatabase db = Dm_Grd->Database();
        QSqlQuery q(db);
        q.prepare(QStringLiteral("update aucperson set per_sec = ? where per_cd = ?"));
        q.addBindValue(password);
        q.addBindValue(user);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    }
    void addServerUser(const QString& user, const QString& name, const QString& password)
    {
        QSqlDatabase db = Dm_Grd->Database();
        QSqlQuery q(db);
        q.prepare(QStringLiteral("insert into aucperson (per_cd, per_nm, per_sec, per_class) values (?, ?, ?, '01')"));
        q.addBindValue(user);
        q.addBindValue(name);
        q.addBindValue(password);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    }

private slots:
    void initTestCase()
    {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            QSKIP("no QPSQL driver: no server to be away");
    }
    void init()
    {
        fixture = std::make_unique<DemoFixture>();
        work = fixture->dir.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));
        oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work));
        QCOMPARE(journal::Journal::DefaultPath(), journalPath());
    }
    void cleanup()
    {
        QDir::setCurrent(oldCwd);
        fixture.reset();
    }

    void offlineStart_data();
    void offlineStart();
    void recordAge_data();
    void recordAge();
    void serverDecidesOnline_data();
    void serverDecidesOnline();
    void noTraceOfThePassword();
    void journalKeptFromOthers_data();
    void journalKeptFromOthers();
    void loginDaysKey_data();
    void loginDaysKey();
};

void TestOfflineLogin::offlineStart_data()
{
    QTest::addColumn<bool>("offline");  // [database] offline=journal
    QTest::addColumn<bool>("silent");   // the server does not answer (else it refuses)
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("ok");

    QTest::newRow("the right password") << true << false << "1001"
                                        << " 1234 " << kOffline << "오프라인 로그인" << true;
    QTest::newRow("the right password, the server silent") << true << true << "1001"
                                                           << "1234" << kOffline << "오프라인 로그인" << true;
    QTest::newRow("a wrong password") << true << false << "1001"
                                      << "4321" << kWrong << "접속실패" << false;
    QTest::newRow("another operator's password") << true << false << "1001"
                                                 << "5678" << kWrong << "접속실패" << false;
    QTest::newRow("an operator never seen here") << true << false << "1002"
                                                 << "5678" << kAway << "연결실패" << false;
    QTest::newRow("an operator never seen here, the server silent") << true << true << "1002"
                                                                    << "5678" << kAway << "연결실패" << false;
    QTest::newRow("an unknown number") << true << false << "9999"
                                       << "1234" << kAway << "연결실패" << false;
    QTest::newRow("no password") << true << false << "1001"
                                 << "" << "암호를 입력하십시요!"
                                 << "" << false;
    QTest::newRow("offline=off: the server is needed") << false << false << "1001"
                                                       << "1234" << kAway << "연결실패" << false;
}

// The operator logged in with the server on this station; the station starts again while the
// server is away.
void TestOfflineLogin::offlineStart()
{
    QFETCH(bool, offline);
    QFETCH(bool, silent);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, caption);
    QFETCH(bool, ok);

    fixture->connect(answering());
    {
        ScriptedMessages m;
        QVERIFY(login(QStringLiteral("1001"), QStringLiteral("1234")));
        VERIFY_MESSAGES(m);
        QVERIFY(!LoginOffline);
    }

    SilentServer quiet;
    if (silent)
        QVERIFY(quiet.port);
    fixture->connect(away(offline, 7, silent ? quiet.port : 1));
    ScriptedMessages m;
    m.expectMessage(message, caption, true);
    TfrmLogin_F f;
    f.show();
    f.edtUsrId->setText(user);
    f.edtPssWrd->setText(password);
    const QDate before = QDate::currentDate();
    f.btnOk->click();
    VERIFY_MESSAGES(m);
    const QString shown = m.seen().value(0);
    QCOMPARE(LoginOk, ok);
    if (ok) {
        QCOMPARE(f.result(), int(QDialog::Accepted));
        QVERIFY(LoginOffline);
        QCOMPARE(LoginUserId, QStringLiteral("1001"));
        QCOMPARE(LoginUserName, QStringLiteral("김철수"));
        // The one login that opens without the server's date: the station's clock, and it says so.
        QVERIFY2(ServerDate.date() >= before && ServerDate.date() <= QDate::currentDate(),
                 qPrintable(ServerDate.toString(Qt::ISODate)));
        QVERIFY2(shown.contains(QStringLiteral("이 단말기의 시계")), qPrintable(shown));
        QVERIFY2(shown.contains(ServerDate.date().toString(QStringLiteral("yyyy-MM-dd"))), qPrintable(shown));
        return;
    }
    QVERIFY(f.isVisible());
    QVERIFY(!LoginOffline);
    QCOMPARE(LoginUserId, QString());
    QCOMPARE(LoginUserName, QString());
    QCOMPARE(ServerDate, DateTimeEpoch());
    if (message == kAway) {
        // The database's own words follow; with offline=journal, who may log in without it.
        const QString said = silent ? QStringLiteral("응답하지 않습니다") : QStringLiteral("Connection refused");
        QVERIFY2(shown.contains(said, Qt::CaseInsensitive), qPrintable(shown));
        QCOMPARE(shown.contains(QStringLiteral("7일 안에")), offline);
    }
    if (message == kWrong)
        QCOMPARE(f.focusWidget(), f.edtPssWrd);
}

void TestOfflineLogin::recordAge_data()
{
    QTest::addColumn<int>("days");      // [database] offline_login_days
    QTest::addColumn<int>("hoursAgo");  // the last login with the server
    QTest::addColumn<bool>("ok");
    QTest::newRow("6 days ago, 7 allowed") << 7 << 6 * 24 << true;
    QTest::newRow("just within 7 days") << 7 << 7 * 24 - 1 << true;
    QTest::newRow("8 days ago, 7 allowed") << 7 << 8 * 24 << false;
    QTest::newRow("2 days ago, 1 allowed") << 1 << 2 * 24 << false;
    QTest::newRow("2 days ago, 30 allowed") << 30 << 2 * 24 << true;
    QTest::newRow("0: nobody, even just now") << 0 << 0 << false;
    QTest::newRow("3 days ahead of the clock") << 7 << -3 * 24 << false;
}

void TestOfflineLogin::recordAge()
{
    QFETCH(int, days);
    QFETCH(int, hoursAgo);
    QFETCH(bool, ok);
    {
        journal::OperatorCache kept(journalPath());
        journal::KeptOperator op;
        op.userNo = QStringLiteral("1001");
        op.userName = QStringLiteral("김철수");
        op.password = journal::PasswordHash::Make(QStringLiteral("1234"), kFewIterations);
        op.onlineAt = QDateTime::currentDateTimeUtc().addSecs(-qint64(hoursAgo) * 3600);
        kept.Keep(op);
    }
    fixture->connect(away(true, days));
    ScriptedMessages m;
    if (ok)
        m.expectMessage(kOffline, QStringLiteral("오프라인 로그인"), true);
    else
        m.expectMessage(kAway, QStringLiteral("연결실패"), true);
    QCOMPARE(login(QStringLiteral("1001"), QStringLiteral("1234")), ok);
    VERIFY_MESSAGES(m);
    QCOMPARE(LoginOk, ok);
    QCOMPARE(LoginOffline, ok);
}

void TestOfflineLogin::serverDecidesOnline_data()
{
    QTest::addColumn<bool>("removed");  // the user removed on the server, or the password changed
    QTest::newRow("password changed on the server") << false;
    QTest::newRow("user removed on the server") << true;
}

// The next online login asks the server as always: a password the server no longer takes, or
// a user it no longer has, is no longer good for a login without it either.
void TestOfflineLogin::serverDecidesOnline()
{
    QFETCH(bool, removed);
    fixture->connect(answering());
    {
        ScriptedMessages m;
        QVERIFY(login(QStringLiteral("1001"), QStringLiteral("1234")));
        VERIFY_MESSAGES(m);
    }
    QVERIFY(journal::OperatorCache(journalPath()).Find(QStringLiteral("1001")));

    {
        QSqlQuery q(Dm_Grd->Database());
        if (removed) {
            QVERIFY(q.exec(QStringLiteral("delete from aucperson where per_cd = '1001'")));
        } else {
            setServerPassword(QStringLiteral("1001"), QStringLiteral("4321"));
        }
    }
    {
        ScriptedMessages m;
        if (removed)
            m.expectMessage(QStringLiteral("사용자 번호가 존재하지 않습니다!"), QStringLiteral("사용자번호확인"));
        else
            m.expectMessage(kWrong, QStringLiteral("접속실패"));
        QVERIFY(!login(QStringLiteral("1001"), QStringLiteral("1234")));
        VERIFY_MESSAGES(m);
    }
    QVERIFY(!journal::OperatorCache(journalPath()).Find(QStringLiteral("1001")));

    // The old password no longer opens the station while the server is away.
    fixture->connect(away());
    {
        ScriptedMessages m;
        m.expectMessage(kAway, QStringLiteral("연결실패"), true);
        QVERIFY(!login(QStringLiteral("1001"), QStringLiteral("1234")));
        VERIFY_MESSAGES(m);
    }
    if (removed)
        return;
    // The new one, once the server took it, does.
    fixture->connect(answering());
    setServerPassword(QStringLiteral("1001"), QStringLiteral("4321"));
    {
        ScriptedMessages m;
        QVERIFY(login(QStringLiteral("1001"), QStringLiteral("4321")));
        VERIFY_MESSAGES(m);
    }
    fixture->connect(away());
    ScriptedMessages m;
    m.expectMessage(kOffline, QStringLiteral("오프라인 로그인"), true);
    QVERIFY(login(QStringLiteral("1001"), QStringLiteral("4321")));
    VERIFY_MESSAGES(m);
}

// The password typed (right and wrong) appears in none of the files the station writes: the
// journal and its side files, and the log.
void TestOfflineLogin::noTraceOfThePassword()
{
    const QString password = QStringLiteral("58201947361");
    const QString wrongPassword = QStringLiteral("90716352489");
    QTemporaryDir logFolder;
    stationlog::Install();
    QVERIFY(stationlog::SetFolder(logFolder.path(), 30));
    auto endLog = qScopeGuard([] { stationlog::Uninstall(); });

    fixture->connect(answering());
    addServerUser(QStringLiteral("3107"), QStringLiteral("정수빈"), password);
    {
        ScriptedMessages m;
        QVERIFY(login(QStringLiteral("3107"), password));
        VERIFY_MESSAGES(m);
    }
    fixture->connect(away());
    {
        ScriptedMessages m;
        m.expectMessage(kWrong, QStringLiteral("접속실패"));
        m.expectMessage(kOffline, QStringLiteral("오프라인 로그인"), true);
        QVERIFY(!login(QStringLiteral("3107"), wrongPassword));
        QVERIFY(login(QStringLiteral("3107"), password));
        VERIFY_MESSAGES(m);
    }
    stationlog::Uninstall();

    // What is kept is a hash, and it is there to be searched.
    const std::optional<journal::KeptOperator> op = journal::OperatorCache(journalPath()).Find(QStringLiteral("3107"));
    QVERIFY(op);
    QCOMPARE(op->password.method, QStringLiteral("pbkdf2-sha256"));
    QVERIFY(op->password.iterations >= 100000);
    QCOMPARE(op->password.salt.size(), 16);
    QCOMPARE(op->password.hash.size(), 32);
    QVERIFY(op->password.Matches(password));

    int files = 0;
    for (const QString& folder : {work, logFolder.path()}) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
            const QByteArray bytes = f.readAll();
            QVERIFY(!bytes.isEmpty() || !f.fileName().endsWith(QStringLiteral(".sqlite")));
            for (const QString& p : {password, wrongPassword}) {
                QVERIFY2(!bytes.contains(p.toUtf8()), qPrintable(f.fileName()));
                QVERIFY2(!bytes.contains(QByteArray(reinterpret_cast<const char*>(p.utf16()), p.size() * 2)),
                         qPrintable(f.fileName()));
            }
            ++files;
        }
    }
    QVERIFY(QFile::exists(journalPath()));
    QVERIFY(QFile::exists(stationlog::DailyFile(logFolder.path(), QDate::currentDate())));
    QVERIFY(files >= 2);
    // The log tells the logins (so the search above read the right file).
    QFile log(stationlog::DailyFile(logFolder.path(), QDate::currentDate()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    QVERIFY(lines.contains("login without the server: user 3107"));
    QVERIFY(lines.contains("offline login refused: user 3107 - wrong password"));
}

void TestOfflineLogin::journalKeptFromOthers_data()
{
    QTest::addColumn<int>("modeBefore");  // 0: no journal yet
    QTest::newRow("a journal made at the login") << 0;
    QTest::newRow("a journal readable by everyone") << 0644;
    QTest::newRow("a journal writable by everyone") << 0666;
}

void TestOfflineLogin::journalKeptFromOthers()
{
#ifndef Q_OS_UNIX
    QSKIP("file modes are a Unix matter");
#else
    QFETCH(int, modeBefore);
    if (modeBefore) {
        // The journal as the offline road makes it, then opened to others.
        {
            journal::Journal j(journalPath());
        }
        for (const char* side : {"", "-wal", "-shm"}) {
            const QByteArray p = QFile::encodeName(journalPath() + QLatin1String(side));
            if (QFile::exists(QString::fromLocal8Bit(p)))
                QCOMPARE(::chmod(p.constData(), mode_t(modeBefore)), 0);
        }
    }
    fixture->connect(answering());
    {
        ScriptedMessages m;
        QVERIFY(login(QStringLiteral("1001"), QStringLiteral("1234")));
        VERIFY_MESSAGES(m);
    }
    int checked = 0;
    for (const char* side : {"", "-wal", "-shm", "-journal"}) {
        const QByteArray p = QFile::encodeName(journalPath() + QLatin1String(side));
        struct stat st;
        if (::stat(p.constData(), &st) != 0)
            continue;
        const group* g = ::getgrgid(st.st_gid);
        const bool stationGroup = g && qstrcmp(g->gr_name, "tagstation") == 0;
        QCOMPARE(int(st.st_mode & 0777), stationGroup ? 0660 : 0600);
        ++checked;
    }
    QVERIFY(checked >= 1);
    // The journal of the offline road still opens it as its own.
    journal::Journal j(journalPath());
    QCOMPARE(j.Count(journal::State::Waiting), 0);
#endif
}

void TestOfflineLogin::loginDaysKey_data()
{
    QTest::addColumn<QString>("line");  // in [database]; empty: none
    QTest::addColumn<int>("days");      // -1: the file is refused
    QTest::newRow("default") << "" << 7;
    QTest::newRow("30") << "offline_login_days=30" << 30;
    QTest::newRow("0: nobody") << "offline_login_days = 0" << 0;
    QTest::newRow("365") << "offline_login_days=365" << 365;
    QTest::newRow("too many") << "offline_login_days=366" << -1;
    QTest::newRow("negative") << "offline_login_days=-1" << -1;
    QTest::newRow("no number") << "offline_login_days=week" << -1;
}

void TestOfflineLogin::loginDaysKey()
{
    QFETCH(QString, line);
    QFETCH(int, days);
    const QString path = fixture->dir.filePath(QStringLiteral("tagstation.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QStringLiteral("[database]\ndriver=sqlite\ndatabase=auction.db\noffline=journal\n%1\n").arg(line).toUtf8());
    f.close();
    if (days < 0) {
        try {
            InstallConfig::Load(path);
            QFAIL("the file was taken");
        } catch (const ConfigError& e) {
            QVERIFY2(e.text().contains(QStringLiteral("offline_login_days")), qPrintable(e.text()));
        }
        return;
    }
    const InstallConfig c = InstallConfig::Load(path);
    QVERIFY(c.offlineJournal);
    QCOMPARE(c.offlineLoginDays, days);
}

QTEST_MAIN(TestOfflineLogin)
#include "tst_offline_login.moc"
