#pragma once
// The data module: the one database connection of the run, named "auc". It opens on the
// first query and stays open until the program ends. Every statement outside a register
// command's transaction commits at once.
//
// A connection that the server or the network has dropped still says it is open; only the
// error of the next statement tells. Such an error marks the connection broken (the statement
// itself fails as before), and the next statement closes it and opens it again, once: a
// statement is never run again behind the caller's back. A transaction open when the
// connection broke is gone: the statements after it fail until the caller rolls back.
#include "config/InstallConfig.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <memory>

// A statement prepared on one connection and run again with new values (SqlQuery uses it).
struct PreparedStatement {
    explicit PreparedStatement(const QSqlDatabase& db) : query(db) {}
    QSqlQuery query;
    bool prepared = false;  // prepare() succeeded on this connection
    bool inUse = false;     // a SqlQuery holds it
    QStringList names;      // the parameters an earlier run bound
};

class TDm_Grd {
public:
    static constexpr const char* ConnectionName = "auc";

    explicit TDm_Grd(InstallConfig config, QString connectionName = QString::fromLatin1(ConnectionName));
    ~TDm_Grd();
    TDm_Grd(const TDm_Grd&) = delete;
    TDm_Grd& operator=(const TDm_Grd&) = delete;

    // The open connection; opens it on first use. Throws DbError when it cannot be opened
    // (ConfigError for a SQLite file that does not exist: no database is ever created).
    QSqlDatabase Database();

    void StartTransaction();  // throws DbError
    void Commit();            // throws DbError
    void Rollback() noexcept; // best effort; never throws; InTransaction() is false after it
    bool InTransaction() const { return inTransaction_; }

    // The connection is gone: the next statement reopens it (and drops the prepared statements).
    // A transaction open now is lost: InTransaction() turns false, and statements fail until
    // Rollback() (or the next StartTransaction()).
    void MarkBroken();
    bool IsBroken() const { return broken_; }

    // The statement for `text`, prepared on this connection once and re-run; one SqlQuery at a
    // time holds it (a second one with the same text meanwhile gets a statement of its own).
    // Opens or reopens the connection as Database() does.
    std::shared_ptr<PreparedStatement> Checkout(const QString& text);
    void Checkin(const std::shared_ptr<PreparedStatement>& st);
    // A statement that failed is prepared anew the next time.
    void Forget(const QString& text, const std::shared_ptr<PreparedStatement>& st);
    int PreparedCount() const { return int(cache_.size()); }

    // Statements run on the connection each time it opens (the first time and after every
    // reopening): session settings that the connection would otherwise lose with its server
    // session. A failing one fails the opening.
    void SetSessionSetup(const QStringList& statements) { sessionSetup_ = statements; }

    const InstallConfig& Config() const { return config_; }
    const QString& connectionName() const { return name_; }

private:
    void open();
    void dropStatements();

    InstallConfig config_;
    QString name_;
    bool inTransaction_ = false;
    bool broken_ = false;
    bool transactionLost_ = false;
    int checkedOut_ = 0;
    QHash<QString, std::shared_ptr<PreparedStatement>> cache_;
    QStringList sessionSetup_;
};

// The string handed to Qt's ODBC driver for the installation file's dsn: a data source name
// (the default "auc"), or a whole connection string (one with "=" in it, e.g. Driver=...;Server=...),
// with the database, user and password in it. Throws ConfigError naming the key when a value
// cannot be carried (a zero character, ".dsn" where it is no file data source's name, a whole
// string that names no DRIVER= or SERVER= and begins with neither DSN= nor FILEDSN=).
QString OdbcConnectionString(const InstallConfig& c);
bool IsOdbcConnectionString(const QString& dsn);

// The instance created at start-up (tests create their own and set it here).
extern TDm_Grd* Dm_Grd;
