/*
 * Reads SQLSTATEs and server names straight from the ODBC handles inside Qt's objects. rawHandle
 * unwraps the handle, DiagStates walks its records and WithStates adds them to an error; Info asks
 * a connection for its names, and IsTransactSql judges from that answer.
 */
#include "db/OdbcDiag.h"

#include <QSqlDriver>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

namespace odbc {

namespace {

// The typeName test guards the cast: another driver's handle type would be misread as a pointer.
SQLHANDLE rawHandle(const QVariant& handle)
{
    // QODBC hands its handles out as SQLHANDLE (void*); other drivers as their own types.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "void*") != 0)
        return nullptr;
    return *static_cast<SQLHANDLE const*>(handle.constData());
}

QString info(SQLHDBC dbc, SQLUSMALLINT what)
{
    SQLCHAR text[256] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN r = SQLGetInfo(dbc, what, text, SQLSMALLINT(sizeof text), &length);
    // SQL_SUCCESS_WITH_INFO includes a text cut to fit the buffer, which is still used.
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO)
        return QString();
    return QString::fromLocal8Bit(reinterpret_cast<const char*>(text)).trimmed();
}

}  // namespace

QStringList DiagStates(const QVariant& handle, Handle kind)
{
    QStringList states;
    SQLHANDLE h = rawHandle(handle);
    if (!h)
        return states;
    const SQLSMALLINT type = kind == Handle::Statement ? SQL_HANDLE_STMT : SQL_HANDLE_DBC;
    // Records count from 1, and the first number without one ends the loop; 49 at most are read.
    for (SQLSMALLINT i = 1; i < 50; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        // No message buffer is passed, as only the state is wanted.
        const SQLRETURN r = SQLGetDiagRec(type, h, i, state, &native, nullptr, 0, &length);
        if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO)
            break;
        const QString s = QString::fromLatin1(reinterpret_cast<const char*>(state), 5);
        if (!s.isEmpty() && !states.contains(s))
            states << s;
    }
    return states;
}

QSqlError WithStates(const QSqlError& e, const QVariant& handle, Handle kind)
{
    const QStringList states = DiagStates(handle, kind);
    if (states.isEmpty())
        return e;
    // An empty native code is left out, so the joined text does not start with ';'.
    QStringList code;
    if (!e.nativeErrorCode().isEmpty())
        code << e.nativeErrorCode();
    code << states;
    return QSqlError(e.driverText(), e.databaseText(), e.type(), code.join(u';'));
}

ServerInfo Info(const QSqlDatabase& db)
{
    ServerInfo i;
    if (db.driverName() != u"QODBC" || !db.isOpen() || !db.driver())
        return i;
    SQLHANDLE dbc = rawHandle(db.driver()->handle());
    if (!dbc)
        return i;
    i.dbmsName = info(dbc, SQL_DBMS_NAME);
    i.driverName = info(dbc, SQL_DRIVER_NAME);
    i.userName = info(dbc, SQL_USER_NAME);
    return i;
}

bool IsTransactSql(const ServerInfo& info)
{
    // Either name suffices: "libtdsodbc.so" matches whatever the server calls itself.
    return info.dbmsName.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive)
           || info.driverName.contains(QLatin1String("tdsodbc"), Qt::CaseInsensitive);
}

}  // namespace odbc
