#pragma once
// What Qt's ODBC driver does not pass on. Qt 6.4's QODBC puts the driver's native error number
// in QSqlError::nativeErrorCode() ("20006" for FreeTDS's "Write to the server failed", "1" for
// most psqlODBC errors, "0" for a data source that is not found), never the SQLSTATE; the
// SQLSTATE is only in the diagnostic records of the ODBC handle the failed call used, and
// only until the next call on that handle. Likewise the server's product name is only had from
// the connection handle.
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace odbc {

enum class Handle { Statement, Connection };

// The SQLSTATEs of the diagnostic records on an ODBC handle as Qt hands it out
// (QSqlResult::handle(), QSqlDriver::handle()); empty for a handle of another driver.
QStringList DiagStates(const QVariant& handle, Handle kind);

// The error with the handle's SQLSTATEs after its native code, separated by ';'
// ("20006;08S01"), so the error classification sees them. Unchanged when there are none.
QSqlError WithStates(const QSqlError& e, const QVariant& handle, Handle kind);

// SQL_DBMS_NAME, SQL_DRIVER_NAME and SQL_USER_NAME of an open QODBC connection ("Microsoft SQL Server" and
// "libtdsodbc.so" through FreeTDS, "PostgreSQL" and "psqlodbcw.so" through psqlODBC); empty
// texts for another driver or when the driver does not say.
struct ServerInfo {
    QString dbmsName;
    QString driverName;
    QString userName;  // SQL_USER_NAME: the account as the server knows it
};
ServerInfo Info(const QSqlDatabase& db);

// The server speaks Transact-SQL (SQL Server, or Sybase through FreeTDS's TDS driver).
bool IsTransactSql(const ServerInfo& info);

}  // namespace odbc
