#include "db/Sql.h"

#include "db/Dm_F.h"
#include "db/OdbcDiag.h"
#include "db/WaitBound.h"
#include "config/Errors.h"
#include "config/Log.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlResult>


namespace {
const QString kNotConnected = QStringLiteral("데이터베이스에 연결되어 있지 않습니다");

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
    oneresult::NoteClosed(st_->connectionName, st_.get());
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

void SqlQuery::fail(bool expired, std::chrono::milliseconds waited)
{
    QSqlError e = st_->query.lastError();
    // The SQLSTATEs are read before anything else runs on the statement's handle.
    if (st_->driverName == u"QODBC" && st_->query.result())
        e = odbc::WithStates(e, st_->query.result()->handle(), odbc::Handle::Statement);
    oneresult::NoteClosed(st_->connectionName, st_.get());
    const DbFault fault = FaultOf(e, st_->driverName);
    QString text = FirstErrorText(e);
    if (text.isEmpty())
        text = QStringLiteral("SQL 문 실행 실패");
    qCWarning(stationlog::lcDb).noquote()
        << "statement failed:" << stationlog::Redact(text) << (expired ? "(no answer in time)" : "") << "--"
        << statement_.simplified().left(120);
    if (dm_) {
        DbError error = dm_->Failure(e, expired, waited);
        dm_->Forget(statement_, st_);
        throw error;
    }
    throw DbError(fault == DbFault::ReadOnly ? ReadOnlyText(QString(), text) : text, fault);
}

void SqlQuery::exec()
{
    QSqlQuery& q = st_->query;
    oneresult::Check(st_->connectionName, st_.get(), statement_);
    oneresult::NoteClosed(st_->connectionName, st_.get());
    WaitBound watch(dm_ ? dm_->StatementWaitLimit() : std::chrono::milliseconds(0));
    if (!st_->prepared) {
        q.setForwardOnly(true);
        ++StatementCounts().prepares;
        if (!q.prepare(statement_)) {
            const bool expired = watch.finish();
            fail(expired, watch.waited());
        }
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
        fail(expired, watch.waited());
    if (!q.isSelect()) {
        // A statement without rows may still have results behind it (row counts of triggers, and
        // of the statement itself on SQL Server without NOCOUNT): read them out, so the connection
        // is free for the next statement. An error the server reports in one of them is the
        // statement's error.
        WaitBound rest(dm_ ? dm_->StatementWaitLimit() : std::chrono::milliseconds(0));
        while (q.nextResult()) {}
        expired = rest.finish() || expired;
        if (q.lastError().isValid())
            fail(expired, watch.waited() + rest.waited());
    } else {
        oneresult::NoteOpen(st_->connectionName, st_.get(), statement_);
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
        fail(expired, bound.waited());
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
