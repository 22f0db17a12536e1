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
//
// Every wait is bounded by the installation file's [database] timeout (N seconds): each
// statement, each transaction start, commit and rollback, and each opening of the connection
// (within N + 1 s, so that the driver's own connect timeout speaks first). Each driver is given
// what it honours itself: libpq (QPSQL, and psqlODBC through QODBC) connect_timeout, TCP
// keepalive and tcp_user_timeout; FreeTDS its login and query timeouts; SQLite its busy timeout
// for a locked file. A statement on a network connection is also bounded from outside the
// driver (WaitBound.h), since a line that takes data in and never answers ends no driver's wait.
// A call that got no answer in time fails with DbFault::NoAnswer and "데이터베이스가 응답하지
// 않습니다 (N초)" before the driver's text; a network connection is then marked broken.
//
// One failure costs one wait. Once a call on a network connection got no answer (or lost its
// connection after waiting for it), the server is known not to answer: the server state says
// so, and every statement after it fails at once with the same DbError instead of opening the
// connection again and waiting once more (the read-back of a commit whose answer was lost, the
// refresh that follows a failed command, the next command). The database thread tries the
// server in the background every few seconds on a connection of its own (DbThread.h), and the
// server state turns back to answering by itself when it answers; the next statement then opens
// the connection anew. Where no database thread runs (tools, tests), a statement tries the
// server itself once a few seconds have passed since the last try. A connection lost at once
// (the server restarted, the connection was reset) is opened again by the next statement right
// away: that costs no wait unless the server then does not answer, which is the one wait. A
// locked embedded file is no server that does not answer: its statements keep waiting for the
// lock each time.
#include "config/Errors.h"
#include "config/InstallConfig.h"
#include "db/DbFailure.h"
#include "db/OdbcDiag.h"
#include "db/ServerState.h"

#include <chrono>

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <memory>

// A statement prepared on one connection and run again with new values (SqlQuery uses it).
struct PreparedStatement {
    explicit PreparedStatement(const QSqlDatabase& db)
        : query(db), driverName(db.driverName()), connectionName(db.connectionName())
    {
    }
    QSqlQuery query;
    QString driverName;  // QSQLITE, QODBC, QPSQL: how its errors read
    QString connectionName;
    bool prepared = false;  // prepare() succeeded on this connection
    bool inUse = false;     // a SqlQuery holds it
    QStringList names;      // the parameters an earlier run bound
};

class TDm_Grd;
extern TDm_Grd* Dm_Grd;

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

    void StartTransaction();   // throws DbError
    void Commit();             // throws DbError
    void Rollback() noexcept;  // best effort; never throws; InTransaction() is false after it
    bool InTransaction() const { return inTransaction_; }

    // The connection is gone: the next statement reopens it (and drops the prepared statements).
    // A transaction open now is lost: InTransaction() turns false, and statements fail until
    // Rollback() (or the next StartTransaction()).
    void MarkBroken();
    bool IsBroken() const { return broken_; }
    // Whether the database answered the last statement: false after a statement or a
    // connection attempt that got no answer or lost its connection, true again after the next
    // one that succeeds. The station's one server state holds it (the screens follow that).
    bool Answering() const { return state_->Answers(); }
    // A statement got its answer. Inside a job of the database thread the job's end tells the
    // state (BeginJob/EndJob); outside one the state hears it at once.
    void NoteAnswered();
    void BeginJob();
    void EndJob();
    // BeginJob and EndJob around one job on the database thread.
    template <typename F>
    static void AsOneJob(F&& f)
    {
        TDm_Grd* dm = Dm_Grd;
        if (dm)
            dm->BeginJob();
        struct End {
            TDm_Grd* dm;
            ~End()
            {
                if (dm)
                    dm->EndJob();
            }
        } end{dm};
        f();
    }
    // The server state this connection reports to: the one the application made (SetServerState),
    // or one of its own.
    db::ServerState& State() const { return *state_; }
    void SetServerState(db::ServerState* state) { state_ = state ? state : &ownState_; }

    // Whether the server is known not to answer: a call on this network connection got no
    // answer (or lost its connection after waiting for it), the connection has not opened since,
    // and the server state has heard no answer since. Statements fail at once meanwhile.
    bool KnownNotAnswering() const;
    // Tries the server once: opens this connection anew (its prepared statements dropped) and
    // runs a trivial statement, each bounded as every call is. True when the server answered;
    // the server state then says so. Not while a transaction is open or lost, nor while a
    // statement holds the connection (false then, nothing tried). The database thread's probe
    // runs it on a connection of its own that shares the server state.
    bool Probe();
    // How long after a try a statement on a thread without a background probe tries the server
    // itself again; and how often the database thread's probe tries it.
    static constexpr std::chrono::seconds RetryInterval{3};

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
    // session. A failing one fails the opening. The server's own come first: on the ODBC road
    // to SQL Server "SET NOCOUNT ON", so that a statement that writes leaves no row-count
    // result behind (FreeTDS allows one active result per connection).
    void SetSessionSetup(const QStringList& statements) { sessionSetup_ = statements; }
    // What the last opening ran before the caller's session setup.
    const QStringList& ServerSessionSetup() const { return serverSetup_; }
    // The ODBC road: the server's product and the driver, as the open connection tells them.
    const odbc::ServerInfo& ServerInfo() const { return serverInfo_; }

    // The account the database is written with: the installation file's login, or the one the
    // ODBC data source or the server reports; for the embedded database the system account the
    // station runs under.
    QString Account() const;
    // The text of a database that cannot be written, naming the file (embedded database) or the
    // database and the account, followed by the driver's own words.
    QString ReadOnlyText(const QString& driverText) const;

    // Drops the prepared statements and closes the connection (on the thread that opened it:
    // the database thread does this before it stops). The next statement opens it again.
    void CloseConnection();

    const InstallConfig& Config() const { return config_; }
    const QString& connectionName() const { return name_; }

    // How long one driver call on this connection may wait before it is ended from outside:
    // the timeout on a network connection; none on SQLite (its busy timeout ends the wait).
    std::chrono::milliseconds StatementWaitLimit() const;
    // Qt's name of the driver the installation file chose (QSQLITE, QODBC, QPSQL).
    QString DriverName() const;
    // The error for a failed driver call on this connection, by kind: no answer in time
    // (`expired`: the call's WaitBound ran out; or a timeout the driver or server reports), a
    // connection that is gone, or a statement the database refused. A network connection that
    // did not answer, or is gone, is marked broken. `waited`: how long the failed call took (a
    // connection lost after a wait is a server that did not answer, as far as waiting goes).
    DbError Failure(const QSqlError& e, bool expired, std::chrono::milliseconds waited = {});

private:
    void open();
    void dropStatements();
    void closeOld();
    bool network() const { return config_.driver != u"sqlite"; }
    // The server did not answer `error`'s call: the server state says so and statements fail
    // at once with `error` (the call's own, repeated).
    void noteNotAnswering(const DbError& error);
    // Throws the failure that made the server known not to answer, unless this statement is to
    // try the server itself (no background probe on this thread, and the last try is old).
    void failFastIfNotAnswering();

    InstallConfig config_;
    QString name_;
    bool inTransaction_ = false;
    bool broken_ = false;
    db::ServerState ownState_;
    db::ServerState* state_ = &ownState_;
    int jobDepth_ = 0;
    bool answeredInJob_ = false;
    bool failedInJob_ = false;
    bool transactionLost_ = false;
    // The server is known not to answer: a call got none (or lost its connection after waiting
    // for it) and the connection has not opened since.
    bool quiet_ = false;
    QString quietText_;                    // the failure that made the server known not to answer
    DbFault quietFault_ = DbFault::NoAnswer;
    std::chrono::steady_clock::time_point lastTry_{};  // the last call that found no server
    int checkedOut_ = 0;
    QHash<QString, std::shared_ptr<PreparedStatement>> cache_;
    QStringList sessionSetup_;
    QStringList serverSetup_;
    odbc::ServerInfo serverInfo_;
};

// Session statements a server needs on the station's connection (see SetSessionSetup).
QStringList ServerSessionStatements(const odbc::ServerInfo& info);

// The string handed to Qt's ODBC driver for the installation file's dsn: a data source name
// (the default "auc"), or a whole connection string (one with "=" in it, e.g. Driver=...;Server=...),
// with the database, user and password in it. Throws ConfigError naming the key when a value
// cannot be carried (a zero character, ".dsn" where it is no file data source's name, a whole
// string that names no DRIVER= or SERVER= and begins with neither DSN= nor FILEDSN=).
// The drivers' own keywords for the timeout follow (each driver reads its own and passes over
// the others'), unless the string names them already.
QString OdbcConnectionString(const InstallConfig& c);
bool IsOdbcConnectionString(const QString& dsn);

// The instance created at start-up (tests create their own and set it here).
extern TDm_Grd* Dm_Grd;
