#include "db/Sql.h"

#include "db/Dm_F.h"
#include "db/OdbcDiag.h"
#include "db/WaitBound.h"
#include "config/Errors.h"
#include "config/Log.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlResult>

#include <mutex>

namespace {
const QString kNotConnected = QStringLiteral("데이터베이스에 연결되어 있지 않습니다");

// The one-result-set rule: per connection name, whether it is on and which statement's rows
// are open there. Nothing is kept while the rule is off everywhere.
struct OpenResults {
    std::mutex mutex;
    QHash<QString, bool> ruleOn;
    struct Open {
        const void* holder = nullptr;
        QString statement;
    };
    QHash<QString, Open> open;
};
std::atomic<int> rulesOn{0};

OpenResults& openResults()
{
    static OpenResults r;
    return r;
}

// `holder` runs `what` on the connection: refused while another holder's rows are open there.
void checkRule(const QString& connection, const void* holder, const QString& what)
{
    if (rulesOn == 0)
        return;
    OpenResults& r = openResults();
    QString openStatement;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (!r.ruleOn.value(connection))
            return;
        const auto it = r.open.constFind(connection);
        if (it == r.open.constEnd() || it->holder == holder)
            return;
        openStatement = it->statement;
    }
    throw DbError(QStringLiteral("결과가 열려 있는 연결에서 다른 문장을 실행했습니다 (Connection is busy with results "
                                 "for another command): 열린 결과 [%1], 실행한 문장 [%2]")
                      .arg(openStatement.simplified().left(160), what.simplified().left(160)));
}

void noteOpen(const QString& connection, const void* holder, const QString& statement)
{
    if (rulesOn == 0)
        return;
    OpenResults& r = openResults();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.ruleOn.value(connection))
        r.open.insert(connection, OpenResults::Open{holder, statement});
}

void noteClosed(const QString& connection, const void* holder)
{
    if (rulesOn == 0)
        return;
    OpenResults& r = openResults();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.open.find(connection);
    if (it != r.open.end() && it->holder == holder)
        r.open.erase(it);
}

TDm_Grd& stationConnection()
{
    if (!Dm_Grd)
        throw DbError(kNotConnected);
    return *Dm_Grd;
}
}  // namespace

SqlQuery::SqlQuery(const QString& statement) : SqlQuery(stationConnection(), statement)
{
}

SqlQuery::SqlQuery(TDm_Grd& dm, const QString& statement) : statement_(statement), dm_(&dm), st_(dm.Checkout(statement))
{
}

SqlQuery::SqlQuery(const QSqlDatabase& db, const QString& statement) : statement_(statement)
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
    noteClosed(st_->connectionName, st_.get());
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
    QSqlError e = st_->query.lastError();
    // The SQLSTATEs are read before anything else runs on the statement's handle.
    if (st_->driverName == u"QODBC" && st_->query.result())
        e = odbc::WithStates(e, st_->query.result()->handle(), odbc::Handle::Statement);
    noteClosed(st_->connectionName, st_.get());
    const DbFault fault = FaultOf(e, st_->driverName);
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
    throw DbError(fault == DbFault::ReadOnly ? ReadOnlyText(QString(), text) : text, fault);
}

void SqlQuery::exec()
{
    QSqlQuery& q = st_->query;
    checkRule(st_->connectionName, st_.get(), statement_);
    noteClosed(st_->connectionName, st_.get());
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
    bool expired = watch.finish();
    if (!ran)
        fail(expired);
    if (!q.isSelect()) {
        // A statement without rows may still have results behind it (row counts of triggers, and
        // of the statement itself on SQL Server without NOCOUNT): read them out, so the connection
        // is free for the next statement. An error the server reports in one of them is the
        // statement's error.
        WaitBound rest(dm_ ? dm_->StatementWaitLimit() : std::chrono::milliseconds(0));
        while (q.nextResult()) {}
        expired = rest.finish() || expired;
        if (q.lastError().isValid())
            fail(expired);
    } else {
        noteOpen(st_->connectionName, st_.get(), statement_);
    }
    if (expired)
        dm_->MarkBroken();  // answered only just: the deadline shut the connection down
    else if (dm_)
        dm_->NoteAnswered();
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
    // Read to the end, the rows are still open on the driver's side until the SqlQuery lets
    // them go (Qt's ODBC driver closes the cursor only then).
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

QString ReadOnlyText(const QString& where, const QString& driverText)
{
    QString text = QStringLiteral("데이터베이스에 쓸 수 없습니다(읽기 전용)");
    if (!where.isEmpty())
        text += QStringLiteral(": ") + where;
    if (!driverText.isEmpty())
        text += QStringLiteral(" (%1)").arg(driverText);
    return text;
}

void SetOneResultSetRule(const QString& connectionName, bool on)
{
    OpenResults& r = openResults();
    std::lock_guard<std::mutex> lock(r.mutex);
    const bool was = r.ruleOn.value(connectionName);
    if (was == on)
        return;
    if (on) {
        r.ruleOn.insert(connectionName, true);
        ++rulesOn;
    } else {
        r.ruleOn.remove(connectionName);
        r.open.remove(connectionName);
        --rulesOn;
    }
}

void CheckNoOpenResult(const QString& connectionName, const QString& what)
{
    checkRule(connectionName, nullptr, what);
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
