#include "db/Sql.h"

#include "db/Dm_F.h"
#include "config/Errors.h"
#include "config/Log.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlRecord>

SqlQuery::SqlQuery(const QString& statement)
    : SqlQuery(Dm_Grd ? Dm_Grd->Database() : QSqlDatabase(), statement)
{
}

SqlQuery::SqlQuery(const QSqlDatabase& db, const QString& statement)
    : statement_(statement), query_(db)
{
    if (!db.isValid() || !db.isOpen())
        throw DbError(QStringLiteral("데이터베이스에 연결되어 있지 않습니다"));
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

void SqlQuery::fail() const
{
    QString text = FirstErrorText(query_.lastError());
    if (text.isEmpty())
        text = QStringLiteral("SQL 문 실행 실패");
    qCWarning(stationlog::lcDb).noquote()
        << "statement failed:" << stationlog::Redact(text) << "--" << statement_.simplified().left(120);
    throw DbError(text);
}

void SqlQuery::exec()
{
    query_.setForwardOnly(true);
    if (!query_.prepare(statement_))
        fail();
    for (const auto& [name, value] : binds_)
        query_.bindValue(u':' + name, value);
    if (!query_.exec())
        fail();
}

bool SqlQuery::next()
{
    if (query_.next())
        return true;
    if (query_.lastError().isValid())
        fail();
    return false;
}

QVariant SqlQuery::value(const QString& column) const
{
    const int i = query_.record().indexOf(column);
    if (i < 0)
        throw DbError(QStringLiteral("결과에 열이 없습니다: %1").arg(column));
    return query_.value(i);
}

QVariant SqlQuery::value(int index) const
{
    return query_.value(index);
}

int SqlQuery::columnCount() const
{
    return query_.record().count();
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
