// Where a failed ODBC connection was headed, as --check reports it: the odbc.ini that defines
// the data source (the user's before the system's), the driver, and the host and port the
// driver reads (FreeTDS: the freetds.conf entry the data source names, [global]'s port, or its
// own Server/Port; psqlODBC: its Servername/Port), for data source names and connection strings.
#include "config/OdbcSource.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each row of describe_data becomes a set of ini files in a temporary directory; describe resolves
// one name or connection string against them, so the machine's real ODBC setup is not what the
// expectations rest on.
class TestOdbcSource : public QObject {
    Q_OBJECT

private slots:
    void describe_data();
    void describe();
};

namespace {
const QByteArray kInst = "[FreeTDS]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n"
                         "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n";
// [auction-server] has its own port and [backup] has none, and the [global] port differs from both
// 1433 and 5432, so a port of 1500 in a result can only have come from [global].
const QByteArray kFreetds = "[global]\n    port = 1500\n    tds version = 7.4\n"
                            "[auction-server]\n    host = 192.0.2.10\n    port = 1433\n"
                            "[backup]\n    host = 192.0.2.20\n";
}  // namespace

void TestOdbcSource::describe_data()
{
    QTest::addColumn<QByteArray>("systemIni");
    QTest::addColumn<QByteArray>("userIni");
    QTest::addColumn<QString>("dsn");
    // host|port|where defined (system, user or none)|where the host was read|password given
    QTest::addColumn<QString>("expected");

    const QByteArray auc = "[auc]\nDriver = FreeTDS\nServername = auction-server\nDatabase = auction\n";
    QTest::newRow("FreeTDS through its freetds.conf entry") << auc << QByteArray() << "auc"
                                                            << "192.0.2.10|1433|system|freetds.conf [auction-server]|0";
    QTest::newRow("an entry without a port takes [global]'s")
        << QByteArray("[auc]\nDriver=FreeTDS\nServername=backup\n") << QByteArray() << "auc"
        << "192.0.2.20|1500|system|freetds.conf [backup]|0";
    // The section and keys differ in case from the system's, so this row also requires names to
    // match without regard to case. Both files define auc; the user's leads to [backup], hence
    // 1500.
    QTest::newRow("the user's odbc.ini before the system's")
        << auc << QByteArray("[AUC]\ndriver=FreeTDS\nservername=backup\n") << "auc"
        << "192.0.2.20|1500|user|freetds.conf [backup]|0";
    QTest::newRow("FreeTDS with its own Server and Port")
        << QByteArray("[auc]\nDriver=FreeTDS\nServer=10.1.1.1\nPort=1444\n") << QByteArray() << "auc"
        << "10.1.1.1|1444|system|odbc.ini|0";
    // No [sql01] entry exists, so the name itself is the host. The port expected is 1433, not the
    // 1500 of [global].
    QTest::newRow("a name freetds.conf does not know is the host")
        << QByteArray("[auc]\nDriver=FreeTDS\nServername=sql01\n") << QByteArray() << "auc"
        << "sql01|1433|system|[sql01]|0";
    QTest::newRow("psqlODBC, its default port")
        << QByteArray("[auc]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nDatabase=auction\n") << QByteArray()
        << "auc"
        << "127.0.0.1|5432|system|odbc.ini|0";
    QTest::newRow("a password in the data source")
        << QByteArray("[auc]\nDriver=PostgreSQL Unicode\nServername=db\nPort=5433\nPassword=x\n") << QByteArray()
        << "auc"
        << "db|5433|system|odbc.ini|1";
    // Only auc is defined, so host and port stay empty. The empty fourth field matches any
    // hostFrom, as every string contains the empty one.
    QTest::newRow("a data source no odbc.ini defines") << auc << QByteArray() << "other"
                                                       << "||none||0";
    // The braces keep the semicolon inside the PWD value instead of ending it there. With no
    // odbc.ini involved, definedIn must be empty, which reads as "none".
    QTest::newRow("a connection string without a data source")
        << QByteArray() << QByteArray() << "Driver=FreeTDS;Server=192.0.2.30;Port=2433;PWD={a;b}"
        << "192.0.2.30|2433|none|연결 문자열|1";
    QTest::newRow("a connection string naming the data source, with a server of its own")
        << auc << QByteArray() << "DSN=auc;Servername=backup"
        << "192.0.2.20|1500|system|freetds.conf [backup]|0";
}

void TestOdbcSource::describe()
{
    QFETCH(QByteArray, systemIni);
    QFETCH(QByteArray, userIni);
    QFETCH(QString, dsn);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    // Empty text creates no file but still returns the path, so a row with an empty ini tests a
    // missing file. The QFile closes on return, which flushes the text before anything reads it.
    auto write = [&dir](const QString& name, const QByteArray& text) {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!text.isEmpty() && f.open(QIODevice::WriteOnly))
            f.write(text);
        return path;
    };
    OdbcFiles files;
    files.systemOdbcIni = write(QStringLiteral("odbc.ini"), systemIni);
    files.userOdbcIni = write(QStringLiteral("user-odbc.ini"), userIni);
    files.odbcinstIni = write(QStringLiteral("odbcinst.ini"), kInst);
    files.userFreetds = write(QStringLiteral("user-freetds.conf"), QByteArray());
    files.systemFreetds = write(QStringLiteral("freetds.conf"), kFreetds);

    const OdbcSource s = DescribeOdbcSource(dsn, files);
    // The directory's path changes from run to run, so the path is reduced to the word the rows
    // use. Any other path is kept as it is and shows up in the failed comparison.
    const QString defined = s.definedIn.isEmpty()                ? QStringLiteral("none")
                            : s.definedIn == files.userOdbcIni   ? QStringLiteral("user")
                            : s.definedIn == files.systemOdbcIni ? QStringLiteral("system")
                                                                 : s.definedIn;
    // Empty parts are kept, so "||none||0" still yields five fields and want[3] and want[4] exist.
    // Every row needs all four separators.
    const QStringList want = expected.split(u'|');
    QCOMPARE(s.host + u'|' + s.port + u'|' + defined, want.mid(0, 3).join(u'|'));
    // A substring is enough here, since the text may hold more than the row states.
    QVERIFY2(s.hostFrom.contains(want[3]), qPrintable(s.hostFrom));
    QCOMPARE(s.password, want[4] == u"1");

    // The line --check shows names the data source and where it leads.
    const QString line = s.describe();
    QVERIFY(!line.contains(u'\n'));
    if (!s.dsn.isEmpty())
        QVERIFY2(line.contains(s.dsn), qPrintable(line));
    if (!s.host.isEmpty())
        QVERIFY2(line.contains(s.host) && line.contains(s.port), qPrintable(line));
    if (defined == u"none" && !s.dsn.isEmpty())
        QVERIFY2(line.contains(QStringLiteral("odbc.ini 가 없습니다")), qPrintable(line));
}

QTEST_MAIN(TestOdbcSource)
#include "tst_odbcsource.moc"
