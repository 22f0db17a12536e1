#include "db/DbFailure.h"

#include <QRegularExpression>
#include <QSqlError>

QString FirstErrorText(const QSqlError& e)
{
    QString all = e.databaseText().trimmed();
    if (all.isEmpty())
        all = e.text().trimmed();
    for (const QString& line : all.split(u'\n')) {
        const QString t = line.trimmed();
        if (!t.isEmpty())
            return t;
    }
    return QString();
}

bool IsConnectionLost(const QSqlError& e)
{
    if (e.type() == QSqlError::ConnectionError)
        return true;
    // ODBC states of class 08 (connection exception: 08S01 communication link failure, 08003
    // connection not open, ...); PostgreSQL's 57P01..57P03 (the server shut down or is starting).
    static const QRegularExpression states(QStringLiteral("\\b(08[0-9A-Z]{3}|57P0[123])\\b"));
    if (states.match(e.nativeErrorCode()).hasMatch())
        return true;
    static const char* const words[] = {
        "terminating connection",        // the server ends the session (restart, shutdown)
        "server closed the connection",  // libpq: the socket closed under a statement
        "no connection to the server",   // libpq: the connection is already known to be down
        "connection not open",
        "could not send data to server",
        "could not receive data from server",
        "broken pipe",
        "connection reset",
        "communication link failure",
        "the connection has been lost",
        "connection to the server was lost",
        "could not connect to server",
        // FreeTDS (the market's server): its TDS layer's words for a dropped or refused
        // connection, and the ODBC text of state 08S01 it adds when the connection is dead.
        "write to the server failed",
        "read from the server failed",
        "unexpected eof from the server",
        "adaptive server connection failed",
        "adaptive server is unavailable or does not exist",
    };
    const QString all = e.databaseText() + u'\n' + e.driverText() + u'\n' + e.nativeErrorCode();
    for (const char* w : words)
        if (all.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

bool IsReadOnly(const QSqlError& e)
{
    static const char* const words[] = {
        "attempt to write a readonly database",  // SQLite: the file, or its folder, cannot be written
        "in a read-only transaction",            // PostgreSQL 25006: a read-only server or session
        "because the database is read-only",     // SQL Server 3906
    };
    const QString all = e.databaseText() + u'\n' + e.driverText();
    for (const char* w : words)
        if (all.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    static const QRegularExpression states(QStringLiteral("\\b25006\\b"));
    return states.match(e.nativeErrorCode()).hasMatch();
}

QString ReadOnlyText(const QString& where, const QString& driverText)
{
    QString text = QStringLiteral("데이터베이스에 쓸 수 없습니다(읽기 전용)");
    if (!where.isEmpty())
        text += QStringLiteral(": ") + where;
    if (!driverText.isEmpty())
        text += QStringLiteral(" (%1)").arg(driverText);
    return text;
}

DbFault FaultOf(const QSqlError& e, const QString& driverName)
{
    if (IsReadOnly(e))
        return DbFault::ReadOnly;
    if (driverName == u"QSQLITE") {
        const QSqlError untyped(e.driverText(), e.databaseText(), QSqlError::StatementError, e.nativeErrorCode());
        return IsConnectionLost(untyped) ? DbFault::ConnectionLost : DbFault::Statement;
    }
    return IsConnectionLost(e) ? DbFault::ConnectionLost : DbFault::Statement;
}

bool IsNoAnswer(const QSqlError& e)
{
    static const char* const words[] = {
        "timeout expired",                               // libpq connect_timeout; FreeTDS, ODBC HYT00/HYT01
        "canceling statement due to statement timeout",  // the server's statement_timeout
        "database is locked",                            // SQLite: still locked when the busy timeout ran out
    };
    const QString all = e.databaseText() + u'\n' + e.driverText();
    for (const char* w : words)
        if (all.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

QString NoAnswerText(int seconds, const QString& driverText)
{
    const QString head = QStringLiteral("데이터베이스가 응답하지 않습니다 (%1초)").arg(seconds);
    return driverText.isEmpty() ? head : head + QStringLiteral(": ") + driverText;
}

SqlCounts& StatementCounts()
{
    static SqlCounts counts;
    return counts;
}
