// The login on the market's road: an installation file exactly as a station has it
// ([database] driver=odbc, dsn=auc, user=...), the password from TAGSTATION_DB_PASSWORD, and the
// data source "auc" found by the driver manager in an odbc.ini (the test cluster's own, through
// ODBCSYSINI). Skipped without the private PostgreSQL cluster.
#include "app/Login_F.h"
#include "config/InstallConfig.h"
#include "db/RunValues.h"
#include "tests/common/ScriptedMessages.h"
#include "tests/shell/Fixture.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kUser = QStringLiteral("7001");
const QString kPassword = QStringLiteral("4321");

// Writes a tagstation.ini as the README shows it and loads it as the station does.
InstallConfig stationConfig(const QTemporaryDir& dir, const QString& dsn,
                            const QString& user = qEnvironmentVariable("TAGSTATION_TEST_PG_USER"))
{
    const QString path = dir.filePath(QStringLiteral("tagstation.ini"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(QStringLiteral("[database]\ndriver=odbc\ndsn=%1\ndatabase=auction\nuser=%2\n").arg(dsn, user).toUtf8());
    f.close();
    return InstallConfig::Load(path);
}

// The operator types 7001 and its password and confirms.
void logIn(TfrmLogin_F& f)
{
    f.show();
    f.edtUsrId->setText(kUser);
    f.edtPssWrd->setText(kPassword);
    f.btnOk->click();
}

}  // namespace

class TestLoginDsn : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("TAGSTATION_TEST_PG_CONN").isEmpty() || qEnvironmentVariable("ODBCSYSINI").isEmpty())
            QSKIP("no PostgreSQL test cluster with its odbc.ini (ODBCSYSINI): run through scripts/test.sh");
        qputenv("TAGSTATION_DB_PASSWORD", qgetenv("TAGSTATION_TEST_PG_PASSWORD"));
        // The operator 7001 in the cluster's auction database.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("admin"));
        db.setDatabaseName(qEnvironmentVariable("TAGSTATION_TEST_PG_CONN"));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("delete from aucperson where per_cd = '7001'")));
        QVERIFY(q.exec(QStringLiteral("insert into aucperson (per_cd, per_nm, per_sec, per_class) "
                                      "values ('7001', '시험자', '4321', '1')")));
        // A login whose password holds the characters of the connection string's own syntax.
        q.exec(QStringLiteral("drop role if exists station_odd"));
        QVERIFY2(q.exec(QStringLiteral("create role station_odd login password 'pa;ss}w=rd {x'")),
                 qPrintable(q.lastError().text()));
        QVERIFY(q.exec(QStringLiteral("grant select on aucperson to station_odd")));
    }
    void cleanupTestCase()
    {
        if (QSqlDatabase::contains(QStringLiteral("admin"))) {
            {
                QSqlDatabase db = QSqlDatabase::database(QStringLiteral("admin"));
                QSqlQuery(db).exec(QStringLiteral("delete from aucperson where per_cd = '7001'"));
                QSqlQuery(db).exec(QStringLiteral("drop owned by station_odd"));
                QSqlQuery(db).exec(QStringLiteral("drop role if exists station_odd"));
            }
            QSqlDatabase::removeDatabase(QStringLiteral("admin"));
        }
    }

    void loginThroughNamedDataSource()
    {
        DemoFixture fixture;
        fixture.connect(stationConfig(dir, QStringLiteral("auc")));
        ScriptedMessages m;
        TfrmLogin_F f;
        logIn(f);
        VERIFY_MESSAGES(m);
        QVERIFY(LoginOk);
        QCOMPARE(LoginUserName, QStringLiteral("시험자"));
        QVERIFY(ServerDate.date().isValid() && ServerDate.date().year() > 2000);
    }

    // The password goes to the driver manager in braces: ";", "}", "=" and blanks in it are
    // the password's, not the connection string's.
    void passwordWithConnectionStringSyntax()
    {
        qputenv("TAGSTATION_DB_PASSWORD", "pa;ss}w=rd {x");
        DemoFixture fixture;
        fixture.connect(stationConfig(dir, QStringLiteral("auc"), QStringLiteral("station_odd")));
        ScriptedMessages m;
        TfrmLogin_F f;
        logIn(f);
        qputenv("TAGSTATION_DB_PASSWORD", qgetenv("TAGSTATION_TEST_PG_PASSWORD"));
        VERIFY_MESSAGES(m);
        QVERIFY(LoginOk);
    }

    void wrongDataSourceIsNamed()
    {
        DemoFixture fixture;
        fixture.connect(stationConfig(dir, QStringLiteral("auction_nosuch")));
        ScriptedMessages m;
        m.expectMessage(QStringLiteral("데이터베이스에 연결할 수 없습니다.\nODBC 데이터 원본 'auction_nosuch': "),
                        QStringLiteral("연결실패"), true);
        TfrmLogin_F f;
        logIn(f);
        VERIFY_MESSAGES(m);
        QVERIFY(!LoginOk);
        QVERIFY(!m.seen().value(0).contains(qEnvironmentVariable("TAGSTATION_TEST_PG_PASSWORD")));
    }
};

QTEST_MAIN(TestLoginDsn)
#include "tst_login_dsn.moc"
