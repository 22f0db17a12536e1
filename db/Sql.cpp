#include "db/Sql.h"

#include "db/Dm_F.h"
#include "db/WaitBound.h"
#include "config/Errors.h"
#include "config/Log.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>

namespace {
const QString kNotConnected = QStringLiteral("데이터베이스에 연결되어 있지 않습니다");

TDm_Grd& stationConnection()
{
    if (!Dm_Grd)
        throw DbError(kNotConnected);
    return *Dm_Grd;
}
} // namespace

SqlQuery::SqlQuery(const QString& statement)
    : SqlQuery(stationConnection(), statement)
{
}

SqlQuery::SqlQuery(TDm_Grd& dm, const QString& statement)
    : statement_(statement), dm_(&dm), st_(dm.Checkout(statement))
{
}

SqlQuery::SqlQuery(const QSqlDatabase& db, const QString& statement)
    : statement_(statement)
{
    if (!db.isValid() || !db.isOpen())
        throw DbError(kNotConnected);
    st_ = std::make_shared<PreparedStatement>(db);
}

SqlQuery::~SqlQuery()
{
    // The result is let go (locks and cursors freed); the statement stays prepared. Some drivers
    // ask the server to drop the rest of a result: bounded like a statement.
    WaitBound watch(dm_ ? dm_->StatementWaitLimit() : std::chrono::milliseconds(0));
    st_->query.finish();
    if (watch.finish())
        dm_->MarkBroken();
    if (dm_)
        dm_->Checkin(st_);
}

QSqlQuery& SqlQuery::raw()
{
    return st_->query;
}

SqlQuery& SqlQuery::bind(const QString& name, const QVariant& value)
{
    binds_.append({name, value});
    return *this;
}

SqlQuery& SqlQuery::bindNullText(const QString& name)
{
    return bind(name, QVariant(QMetaType::fromType<QString>()));
}

void SqlQuery::fail(bool expired)
{
    const QSqlError e = st_->query.lastError();
    QString text = FirstErrorText(e);
    if (text.isEmpty())
        text = QStringLiteral("SQL 문 실행 실패");
    qCWarning(stationlog::lcDb).noquote()
        << "statement failed:" << stationlog::Redact(text) << (expired ? "(no answer in time)" : "") << "--"
        << statement_.simplified().left(120);
    if (dm_) {
        DbError error = dm_->Failure(e, expired);
        dm_->Forget(statement_, st_);
        throw error;
    }
    throw DbError(text);
}

void SqlQuery::exec()
{
    QSqlQuery& q = st_->query;
    WaitBound watch(dm_ ? dm_->StatementWaitLimit() : std::chrono::milliseconds(0));
    if (!st_->prepared) {
        q.setForwardOnly(true);
        ++StatementCounts().prepares;
        if (!q.prepare(statement_))
            fail(watch.finish());
        st_->prepared = true;
    }
    // A parameter bound by an earlier run and not by this one goes in as NULL, as it would on
    // a statement prepared afresh.
    for (const QString& earlier : std::as_const(st_->names)) {
        bool bound = false;
        for (const auto& b : std::as_const(binds_))
            bound = bound || b.first == earlier;
        if (!bound)
            q.bindValue(u':' + earlier, QVariant());
    }
    for (const auto& [name, value] : std::as_const(binds_)) {
        q.bindValue(u':' + name, value);
        if (!st_->names.contains(name))
            st_->names.append(name);
    }
    ++StatementCounts().executes;
    const bool ran = q.exec();
    const bool expired = watch.finish();
    if (!ran)
        fail(expired);
    if (expired)
        dm_->MarkBroken();  // answered only just: the deadline shut the connection down
}

bool SqlQuery::next()
{
    WaitBound bound(dm_ ? dm_->StatementWaitLimit() : std::chrono::milliseconds(0));
    const bool row = st_->query.next();
    const bool expired = bound.finish();
    if (!row && (expired || st_->query.lastError().isValid()))
        fail(expired);
    if (expired)
        dm_->MarkBroken();
    return row;
}

QVariant SqlQuery::value(const QString& column) const
{
    const int i = st_->query.record().indexOf(column);
    if (i < 0)
        throw DbError(QStringLiteral("결과에 열이 없습니다: %1").arg(column));
    return st_->query.value(i);
}

QVariant SqlQuery::value(int index) const
{
    return st_->query.value(index);
}

int SqlQuery::columnCount() const
{
    return st_->query.record().count();
}

int SqlQuery::intValue(const QString& column) const
{
    return VariantToInt(value(column));
}

QString SqlQuery::text(const QString& column) const
{
    return VariantToText(value(column));
}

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

int VariantToInt(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return 0;
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (ok)
        return int(n);
    const QString s = v.toString().trimmed();
    if (s.isEmpty())
        return 0;
    // Numeric text such as "12.0" from some drivers.
    const double d = s.toDouble(&ok);
    if (ok)
        return int(d);
    return StrToInt(s);
}

QString VariantToText(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return QString();
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return v.toString();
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
    };
    const QString all = e.databaseText() + u'\n' + e.driverText() + u'\n' + e.nativeErrorCode();
    for (const char* w : words)
        if (all.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

bool IsNoAnswer(const QSqlError& e)
{
    static const char* const words[] = {
        "timeout expired",                                // libpq connect_timeout; FreeTDS, ODBC HYT00/HYT01
        "canceling statement due to statement timeout",   // the server's statement_timeout
        "database is locked",                             // SQLite: still locked when the busy timeout ran out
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
