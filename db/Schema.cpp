/*
 * Reads the SQLite schema script from the built-in resource, splits it into statements and runs
 * them one at a time.
 */
#include "db/Schema.h"

#include "config/Errors.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

// Outside the namespace because Q_INIT_RESOURCE declares a function that must be global.
static void initDbResources()
{
    Q_INIT_RESOURCE(db);
}

namespace schema {

QStringList SplitStatements(QString text)
{
    // Comments go first, so a semicolon inside one cannot split a statement.
    text.remove(QRegularExpression(QStringLiteral("--[^\n]*")));
    QStringList out;
    for (const QString& s : text.split(u';')) {
        const QString t = s.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

QStringList SqliteStatements()
{
    initDbResources();
    QFile f(QStringLiteral(":/db/schema_sqlite.sql"));
    if (!f.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("schema resource missing"));
    return SplitStatements(QString::fromUtf8(f.readAll()));
}

void CreateSqlite(QSqlDatabase db)
{
    for (const QString& s : SqliteStatements()) {
        QSqlQuery q(db);
        if (!q.exec(s))
            throw DbError(q.lastError().text());
    }
}

}  // namespace schema
