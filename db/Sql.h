#pragma once
// A parameterised statement on the station's connection. Values are bound as typed
// parameters (:name in the text), never pasted into it. A parameter name used several
// times in one statement carries one value. Every failure throws DbError with the
// database's first error text.
//
// On the station's connection (a TDm_Grd) a statement is prepared once and re-run: the
// connection keeps its prepared statements by text until it is closed or reopened. A failure
// that says the connection itself is gone marks the connection broken, and the next
// statement reopens it (Dm_F.h). The DbError says what kind of failure it was (DbFault).
//
// One result at a time: the market's server is reached through FreeTDS, which allows one
// active result set per connection. A statement that returns no rows has every further result
// read out when it has run, and a statement's rows are let go when its SqlQuery ends, so no
// result is left pending for the next statement. Code that reads rows runs no other statement
// on the connection until it has let its SqlQuery go (rows read to the end are still open on
// the driver's side until then).
#include "config/Errors.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>

class TDm_Grd;
struct PreparedStatement;

class SqlQuery {
public:
    explicit SqlQuery(const QString& statement);                 // on Dm_Grd's connection
    SqlQuery(TDm_Grd& dm, const QString& statement);             // on that connection, prepared once
    SqlQuery(const QSqlDatabase& db, const QString& statement);  // a one-off statement
    ~SqlQuery();
    SqlQuery(const SqlQuery&) = delete;
    SqlQuery& operator=(const SqlQuery&) = delete;

    SqlQuery& bind(const QString& name, const QVariant& value);  // name without the colon
    SqlQuery& bindText(const QString& name, const QString& value) { return bind(name, QVariant(value)); }
    SqlQuery& bindInt(const QString& name, int value) { return bind(name, QVariant(value)); }
    SqlQuery& bindNullText(const QString& name);

    void exec();  // prepares (unless prepared before on this connection), binds, runs
    bool next();  // the next row, false at the end

    int intValue(const QString& column) const;  // NULL reads as 0; throws ConversionError on a non-number
    QString text(const QString& column) const;  // NULL reads as empty text
    QVariant value(const QString& column) const;
    QVariant value(int index) const;
    int columnCount() const;
    QSqlQuery& raw();

private:
    [[noreturn]] void fail(bool expired);
    QString statement_;
    TDm_Grd* dm_ = nullptr;  // the connection that keeps the prepared statement
    std::shared_ptr<PreparedStatement> st_;
    QList<QPair<QString, QVariant>> binds_;
};

class QSqlError;
// The database's first error text: the first line of what the driver reports (psqlODBC, for
// one, adds a detail line and its own "Error while executing the query").
QString FirstErrorText(const QSqlError& e);

// True when an error says that the connection to the database is gone (the server restarted,
// the network dropped): Qt's connection error type, an ODBC state of class 08 (among the states
// odbc::WithStates adds to the native code), or the words the PostgreSQL client, psqlODBC and
// FreeTDS use for a closed or broken connection.
bool IsConnectionLost(const QSqlError& e);
// True when an error says that the database cannot be written: an SQLite file the station may
// only read ("attempt to write a readonly database"), a server database in read-only mode or
// a login without the right to write the table.
bool IsReadOnly(const QSqlError& e);
// The operator's text for a database that cannot be written, naming where (the file, or the
// database and the account; may be empty) and giving the driver's own words.
QString ReadOnlyText(const QString& where, const QString& driverText);
// What kind of failure an error is on a connection of the Qt driver named ("QSQLITE", "QODBC",
// "QPSQL"): ReadOnly, ConnectionLost or Statement. An embedded database has no connection to
// lose, and Qt's SQLite driver reports every failed step as a connection error: there the
// error type says nothing.
DbFault FaultOf(const QSqlError& e, const QString& driverName);

// The rule of a driver that allows one active result set per connection (FreeTDS), kept for
// the connection of that name: with it on, a statement, a transaction start or a commit while
// another SqlQuery on the connection still holds rows (it ran a query and has not been let go)
// fails with DbError naming both
// statements, as FreeTDS refuses it ("Connection is busy with results for another command").
// Off unless turned on (the tests hold the station to it on the drivers that allow more).
void SetOneResultSetRule(const QString& connectionName, bool on);
// Throws that DbError when the rule is on for the connection and a statement's rows are open
// there (`what` names what was about to run).
void CheckNoOpenResult(const QString& connectionName, const QString& what);

// True when an error says that the database did not answer in time: a driver's own timeout
// (libpq's connect_timeout, FreeTDS's and the ODBC driver manager's "Timeout expired"), the
// server's statement_timeout, or an embedded database file that stayed locked by another
// program for the whole busy timeout. Asked before IsConnectionLost: a connection attempt that
// timed out is also a connection error.
bool IsNoAnswer(const QSqlError& e);

// What a call that got no answer in time says: the Korean first, then the driver's own text.
QString NoAnswerText(int seconds, const QString& driverText);

// Work done on the wire by the statement layer, for measurements: each prepare, each run of a
// statement, each transaction start, commit and rollback sent to the driver, and each reopening
// of a connection. Counted for every connection of the process.
struct SqlCounts {
    std::atomic<quint64> prepares{0};
    std::atomic<quint64> executes{0};
    std::atomic<quint64> transactions{0};
    std::atomic<quint64> reconnects{0};
    quint64 total() const { return prepares + executes + transactions; }
    void reset()
    {
        prepares = 0;
        executes = 0;
        transactions = 0;
        reconnects = 0;
    }
};
SqlCounts& StatementCounts();

// A QVariant as an integer, NULL and empty as 0; throws ConversionError on other text.
int VariantToInt(const QVariant& v);
// A QVariant as text, NULL as empty.
QString VariantToText(const QVariant& v);
