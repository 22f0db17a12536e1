#pragma once
// What a database error means, read from the driver's error, and the work counted on the wire:
// shared by the connection (Dm_F.h) and the statement layer (Sql.h), below both of them.
#include "config/Errors.h"

#include <QString>

#include <atomic>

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
