#pragma once
#include "registry/Registry.h"
// A fresh auction database for each registry test, on the embedded SQLite database or on
// PostgreSQL, installed as the station's connection (Dm_Grd). PostgreSQL is reached by each road
// a station can take: QODBC with a whole connection string, QODBC with the data source named
// "auc" (an odbc.ini of the test cluster's), or Qt's own PostgreSQL driver. On PostgreSQL
// every test process works in a schema of its own, so test processes sharing the cluster
// never see each other's rows.
#include "db/Dm_F.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <functional>
#include <memory>

enum class Backend { Sqlite, Postgres };
enum class PgRoad { OdbcString, OdbcDsn, Qpsql };

// The backend this test process runs on (chosen on the command line).
Backend CurrentBackend();
void SetCurrentBackend(Backend b);
QString BackendName();
// Reads --backend sqlite|postgres|postgres-dsn|postgres-qpsql from the command line (the
// database and, on PostgreSQL, the road to it) and gives back the rest for Qt Test.
QStringList TakeBackendArgs(int argc, char** argv);
PgRoad CurrentPgRoad();
void SetCurrentPgRoad(PgRoad r);
// The ODBC connection string of the test cluster; empty when none was started.
QString PgConnectionString();
// True when the test runs on PostgreSQL and no cluster was started (the test then skips, saying
// NoClusterText).
bool ClusterMissing();
inline constexpr const char* NoClusterText = "no PostgreSQL test cluster: TAGSTATION_TEST_PG_CONN is not set "
                                             "(start one with: eval \"$(bash scripts/pg-cluster.sh start)\")";

// The pig day of the registry tests (office 101, 2024-03-15), a binding of it by operator 0042,
// and how RegDb lists a live pig binding of it.
inline const QString kPigTestDay = QStringLiteral("2024-03-15");
registry::Day PigTestDay();
registry::Binding PigTestBinding(int rv, int mt, const QString& tag);
QString PigBoundRow(const QString& tag, int rv, int mt);

// An aucmeat row. An empty animal code means the species of the test.
struct Meat {
    int office = 101;
    QString ymd;
    QString animal;
    int rv = 0;
    int mt = 0;
    QString io = QStringLiteral("00");
    QVariant donpi;
    QVariant kind;
    QVariant sex;
};

// An auctag row. An empty animal code means the species of the test; an invalid ymd, rv or
// mt is NULL (a cleared binding).
struct Tag {
    int office = 101;
    QString tag;
    QVariant ymd;
    QString animal;
    QVariant rv;
    QVariant mt;
    QString lr = QStringLiteral("1");
};

class RegDb {
public:
    // A fresh database with the schema, installed as Dm_Grd (the previous one comes back when
    // this ends).
    RegDb();
    ~RegDb();
    RegDb(const RegDb&) = delete;
    RegDb& operator=(const RegDb&) = delete;

    // One-time set-up and tear-down of the process (PostgreSQL: the private schema).
    static void InitProcess();
    static void CleanupProcess();
    // Opens the set-up connection again (after the test cluster was restarted).
    static void ReconnectAdmin();

    // A second connection to the same database, under another connection name (it must be
    // created, used and destroyed in one thread).
    std::unique_ptr<TDm_Grd> Connect(const QString& connectionName) const;
    // The same on PostgreSQL through another port of 127.0.0.1 (a relay in front of the
    // cluster); by the whole ODBC connection string or QPSQL, not by the data source name.
    std::unique_ptr<TDm_Grd> ConnectThroughPort(const QString& connectionName, int port) const;

    TDm_Grd& dm() { return *dm_; }

    // A station in another process on this process's PostgreSQL database: the schema's name
    // to give it, how it joins it, its installation values through a port of 127.0.0.1 (see
    // ConnectThroughPort) and the statements its connection runs at every opening.
    static QString Schema();
    static void JoinSchema(const QString& schema);
    static InstallConfig ServerConfigThroughPort(int port);
    static QStringList SessionSetup();

    // The installation values of this database on the test's road, and a connection with
    // values of the test's own (a port, a timeout), set up as the others and not yet opened.
    InstallConfig Config() const { return config(); }
    std::unique_ptr<TDm_Grd> Unopened(const InstallConfig& c, const QString& connectionName) const;

    // Statements on the station's connection, outside any transaction of the registry.
    void exec(const QString& sql, const QList<QPair<QString, QVariant>>& params = {});
    QVariant scalar(const QString& sql, const QList<QPair<QString, QVariant>>& params = {});
    // The rows of a statement, each as its values joined by blanks (NULL as "-").
    QStringList rows(const QString& sql);

    void add(const Meat& m, const QString& speciesCode, const QString& ymd);
    void add(const Tag& t, const QString& speciesCode);
    void addCommon(const QString& mainCd, const QString& subCd, const QVariant& desc1);

    // Every auctag row as "office tag ymd animal rv mt lr", sorted.
    QStringList tagRows();
    // Every auclogtag row as "office tag ymd mt rv animal lr oper_id input_gb log_gb true_mt_no err_text", sorted.
    QStringList logRows();

    // The server clock of this database. Ticks: the n-th read gives Clock0 + n minutes, and
    // from read `failFrom` on (0: never) a read fails with "clock down". Real: the local time.
    static QDateTime Clock0();
    void useTickingClock(int failFrom = 0);
    void useRealClock();
    // A column value as a date and time (the embedded database keeps text).
    static QDateTime toTime(const QVariant& v);

    // Renames a table (to make a statement on it fail) and back.
    void renameTable(const QString& from, const QString& to);

private:
    void prepareConnection(TDm_Grd& dm) const;
    void setSession(TDm_Grd& dm) const;
    InstallConfig config() const;

    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<TDm_Grd> dm_;
    TDm_Grd* previous_ = nullptr;
};

// Two stations in flight at once (PostgreSQL): station A, in a thread with a connection of its
// own, runs `a` inside a transaction and commits only once station B's connection (db's) waits
// on one of A's locks, or B is done; meanwhile the calling thread runs `b` as station B. The
// race runs the same way every time. Returns what went wrong on A's side, and "station B never
// waited for station A" when B finished without waiting.
QString RaceAgainstStationA(RegDb& db, const std::function<void()>& a, const std::function<void()>& b);

