// What kind of failure a database error is, by each road: the texts and codes of FreeTDS (the
// market's SQL Server), psqlODBC, Qt's PostgreSQL driver and the embedded SQLite database; the
// SQLSTATEs Qt's ODBC driver does not pass on, read from the handle; the session statements a
// server gets; and a database file the station may read but not write, at registration.
#include "config/Errors.h"
#include "db/Dm_F.h"
#include "db/OdbcDiag.h"
#include "db/Sql.h"
#include "registry/Registry.h"
#include "tests/registry/RegDb.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using Outcome = registry::RegisterResult::Outcome;

namespace {

const QString kDay = QStringLiteral("2024-03-15");

// A file's mode binds every account but root, which reads and writes any file: while this
// lives, the calling thread (the one that opens and writes the database here) runs without
// CAP_DAC_OVERRIDE, so a file without write permission is one it cannot write.
class FileModesBind {
public:
    FileModesBind()
    {
#ifdef Q_OS_LINUX
        if (geteuid() != 0) {
            binds_ = true;
            return;
        }
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (syscall(SYS_capget, &header_, data_) != 0)
            return;
        saved_ = data_[0].effective;
        data_[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        changed_ = binds_ = syscall(SYS_capset, &header_, data_) == 0;
#endif
    }
    ~FileModesBind()
    {
#ifdef Q_OS_LINUX
        if (changed_) {
            data_[0].effective = saved_;
            syscall(SYS_capset, &header_, data_);
        }
#endif
    }
    bool binds() const
    {
        return binds_;
    }

private:
    bool binds_ = false;
    bool changed_ = false;
#ifdef Q_OS_LINUX
    __user_cap_header_struct header_{};
    __user_cap_data_struct data_[2]{};
    quint32 saved_ = 0;
#endif
};

}  // namespace

Q_DECLARE_METATYPE(DbFault)

class TestErrorKinds : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (ClusterMissing())
            QSKIP(NoClusterText);
        RegDb::InitProcess();
    }

    void cleanupTestCase() { RegDb::CleanupProcess(); }

    // Errors as the drivers report them. FreeTDS's texts are its own (the first row as this
    // machine's FreeTDS gave it for a server that closed the connection at once); its native
    // code is Qt 6.4's nativeErrorCode() (the TDS error number), followed by the SQLSTATEs of
    // the handle where the statement layer could read them.
    void faults_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("databaseText");
        QTest::addColumn<QString>("nativeCode");
        QTest::addColumn<DbFault>("fault");
        const int stmt = QSqlError::StatementError;
        const int conn = QSqlError::ConnectionError;
        const QString odbc = QStringLiteral("QODBC");
        const QString tds = QStringLiteral("[FreeTDS][SQL Server]");

        QTest::newRow("FreeTDS: connection closed at once (as seen here)")
            << odbc << conn
            << tds + "Unable to connect to data source " + tds + "Unexpected EOF from the server " + tds
                   + "Adaptive Server connection failed"
            << "20002" << DbFault::ConnectionLost;
        QTest::newRow("FreeTDS: write failed, with its SQLSTATE") << odbc << stmt << tds + "Write to the server failed"
                                                                  << "20006;08S01" << DbFault::ConnectionLost;
        QTest::newRow("FreeTDS: write failed, text only") << odbc << stmt << tds + "Write to the server failed"
                                                          << "20006" << DbFault::ConnectionLost;
        QTest::newRow("FreeTDS: read failed") << odbc << stmt << tds + "Read from the server failed"
                                              << "20004" << DbFault::ConnectionLost;
        QTest::newRow("FreeTDS: unexpected EOF") << odbc << stmt << tds + "Unexpected EOF from the server"
                                                 << "20017" << DbFault::ConnectionLost;
        QTest::newRow("FreeTDS: connection failed") << odbc << stmt << tds + "Adaptive Server connection failed"
                                                    << "20002" << DbFault::ConnectionLost;
        QTest::newRow("FreeTDS: communication link failure (08S01 of a dead connection)")
            << odbc << stmt << tds + "Communication link failure"
            << "0;08S01" << DbFault::ConnectionLost;
        QTest::newRow("a connection state alone") << odbc << stmt << QString() << "0;08S01" << DbFault::ConnectionLost;
        QTest::newRow("FreeTDS: the live binding's key")
            << odbc << stmt
            << tds
                   + "Cannot insert duplicate key row in object 'dbo.auctag' with unique index 'auctag_live'. "
                     "The duplicate key value is (101, 2024-03-15, 2, 3, 11, 1)."
            << "2601;23000" << DbFault::Statement;
        QTest::newRow("FreeTDS: a second result set at once")
            << odbc << stmt << tds + "Connection is busy with results for another command"
            << "0;HY000" << DbFault::Statement;
        QTest::newRow("FreeTDS: missing table") << odbc << stmt << tds + "Invalid object name 'auclogtag'."
                                                << "208;42S02" << DbFault::Statement;
        QTest::newRow("FreeTDS: no right to insert")
            << odbc << stmt
            << tds + "The INSERT permission was denied on the object 'auclogtag', database 'auction', schema 'dbo'."
            << "229;42000" << DbFault::Statement;
        QTest::newRow("SQL Server: read-only database")
            << odbc << stmt << tds + "Failed to update database \"auction\" because the database is read-only."
            << "3906;25000" << DbFault::ReadOnly;
        QTest::newRow("psqlODBC: missing table (as seen here)")
            << odbc << stmt << "ERROR: relation \"no_such_table\" does not exist;\nError while executing the query"
            << "1;42P01" << DbFault::Statement;

        // Qt's SQLite driver reports every failed step as a connection error.
        const QString sqlite = QStringLiteral("QSQLITE");
        QTest::newRow("SQLite: read-only file") << sqlite << conn << "attempt to write a readonly database"
                                                << "8" << DbFault::ReadOnly;
        QTest::newRow("SQLite: unique key")
            << sqlite << conn << "UNIQUE constraint failed: auctag.online_cd, auctag.tag_no"
            << "2067" << DbFault::Statement;
        QTest::newRow("SQLite: locked") << sqlite << conn << "database is locked"
                                        << "5" << DbFault::Statement;

        const QString qpsql = QStringLiteral("QPSQL");
        QTest::newRow("PostgreSQL: read-only transaction")
            << qpsql << stmt << "ERROR:  cannot execute INSERT in a read-only transaction\n(25006)"
            << "25006" << DbFault::ReadOnly;
        QTest::newRow("PostgreSQL: server closed the connection")
            << qpsql << stmt << "server closed the connection unexpectedly"
            << "" << DbFault::ConnectionLost;
        QTest::newRow("PostgreSQL: Qt's connection error") << qpsql << conn << "could not connect"
                                                           << "" << DbFault::ConnectionLost;
    }
    void faults()
    {
        QFETCH(QString, driver);
        QFETCH(int, type);
        QFETCH(QString, databaseText);
        QFETCH(QString, nativeCode);
        const QSqlError e(QStringLiteral("driver"), databaseText, QSqlError::ErrorType(type), nativeCode);
        QTEST(FaultOf(e, driver), "fault");
    }

    // Session statements the station sends at every opening, by what the ODBC connection says
    // it reaches: SQL Server (by its name, or FreeTDS's TDS driver) gets NOCOUNT, so a statement
    // that writes leaves no row-count result behind.
    void serverSessionStatements_data()
    {
        QTest::addColumn<QString>("dbms");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QStringList>("statements");
        const QStringList nocount{QStringLiteral("SET NOCOUNT ON")};
        QTest::newRow("SQL Server through FreeTDS") << "Microsoft SQL Server"
                                                    << "libtdsodbc.so" << nocount;
        QTest::newRow("SQL Server through Microsoft's driver") << "Microsoft SQL Server"
                                                               << "libmsodbcsql-18.so" << nocount;
        QTest::newRow("FreeTDS naming no product") << ""
                                                   << "libtdsodbc.so" << nocount;
        QTest::newRow("PostgreSQL through psqlODBC") << "PostgreSQL"
                                                     << "psqlodbcw.so" << QStringList();
        QTest::newRow("not ODBC") << ""
                                  << "" << QStringList();
    }
    void serverSessionStatements()
    {
        QFETCH(QString, dbms);
        QFETCH(QString, driver);
        QTEST(ServerSessionStatements(odbc::ServerInfo{dbms, driver, QString()}), "statements");
    }

    // On the ODBC road the station reads what Qt does not pass on from the handles: the
    // server's product, and the SQLSTATE of a failed statement (Qt 6.4 gives the native error
    // number only).
    void odbcHandles()
    {
        if (CurrentBackend() != Backend::Postgres || CurrentPgRoad() == PgRoad::Qpsql)
            QSKIP("the ODBC road (PostgreSQL through psqlODBC)");
        RegDb db;
        TDm_Grd& dm = db.dm();
        QCOMPARE(dm.ServerInfo().dbmsName, QStringLiteral("PostgreSQL"));
        QVERIFY2(dm.ServerInfo().driverName.contains(QStringLiteral("psqlodbc")),
                 qPrintable(dm.ServerInfo().driverName));
        QCOMPARE(dm.ServerSessionSetup(), QStringList());

        QSqlQuery q(dm.Database());
        QVERIFY(!q.exec(QStringLiteral("select x from no_such_table")));
        const QSqlError plain = q.lastError();
        QVERIFY2(!plain.nativeErrorCode().contains(QStringLiteral("42P01")), qPrintable(plain.nativeErrorCode()));
        const QSqlError withStates = odbc::WithStates(plain, q.result()->handle(), odbc::Handle::Statement);
        QCOMPARE(withStates.nativeErrorCode(), plain.nativeErrorCode() + QStringLiteral(";42P01"));
        QCOMPARE(FaultOf(withStates, QStringLiteral("QODBC")), DbFault::Statement);
    }

    // A database file the station may read but not write: the registration fails as a database
    // error that says so and names the file, nothing is written, and the connection stays (it
    // is not taken for a lost one: no reopening, no "connection lost" in the log).
    void readOnlyFileAtRegistration()
    {
        if (CurrentBackend() != Backend::Sqlite)
            QSKIP("the embedded database's file");
        RegDb db;
        for (int mt : {11, 12}) {
            Meat m;
            m.rv = 3;
            m.mt = mt;
            db.add(m, QStringLiteral("2"), kDay);
        }
        const QString path = db.dm().Config().database;
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        FileModesBind modes;
        if (!modes.binds())
            QSKIP("file modes do not bind this process (root without a way to drop CAP_DAC_OVERRIDE)");

        QTest::failOnWarning(QRegularExpression(QStringLiteral("connection lost")));
        std::unique_ptr<TDm_Grd> station = db.Connect(QStringLiteral("auc-readonly"));
        TDm_Grd* const saved = Dm_Grd;
        Dm_Grd = station.get();
        const quint64 reconnects = StatementCounts().reconnects;

        registry::Binding b;
        b.day = registry::Day{QStringLiteral("101"), kDay, registry::Species::Pig};
        b.receiveNo = 3;
        b.carcassNo = 11;
        b.tagNo = QStringLiteral("TAG00000001");
        b.operName = QStringLiteral("김영희");
        b.operId = QStringLiteral("0042");
        const registry::RegisterResult first = registry::Register(b);
        const registry::RegisterResult second = registry::Register(b);
        DbFault fault = DbFault::Statement;
        try {
            SqlQuery q(QStringLiteral("update auctag set err_text = err_text where 1 = 0"));
            q.exec();
        } catch (const DbError& e) {
            fault = e.fault();
        }
        // Reading still works on the same connection.
        const int total = registry::GetTotalCnt(b.day);
        const bool broken = station->IsBroken();
        const bool inTransaction = station->InTransaction();
        Dm_Grd = saved;
        station.reset();

        for (const registry::RegisterResult& r : {first, second}) {
            QCOMPARE(r.outcome, Outcome::DatabaseError);
            QVERIFY2(r.error.contains(QStringLiteral("쓸 수 없습니다(읽기 전용)")), qPrintable(r.error));
            QVERIFY2(r.error.contains(QFileInfo(path).absoluteFilePath()), qPrintable(r.error));
            QVERIFY2(r.error.contains(QStringLiteral("readonly database")), qPrintable(r.error));
        }
        QCOMPARE(fault, DbFault::ReadOnly);
        QCOMPARE(total, 2);
        QVERIFY(!broken);
        QVERIFY(!inTransaction);
        QCOMPARE(StatementCounts().reconnects, reconnects);
        QCOMPARE(db.tagRows(), QStringList());
        QCOMPARE(db.logRows(), QStringList());
    }
};

int main(int argc, char** argv)
{
    const QStringList args = TakeBackendArgs(argc, argv);
    QCoreApplication app(argc, argv);
    TestErrorKinds t;
    return QTest::qExec(&t, args);
}

#include "tst_error_kinds.moc"
