#pragma once
// The embedded database's schema (the five auction tables with their indexes and the
// one-row-per-office-and-tag key).
#include <QSqlDatabase>
#include <QString>

namespace schema {
// The statements of a schema script, one per entry ("--" comments dropped, split at ";").
QStringList SplitStatements(QString text);
// The statements of the SQLite schema, one per entry.
QStringList SqliteStatements();
// Creates the tables on an open, empty database. Throws DbError.
void CreateSqlite(QSqlDatabase db);
}  // namespace schema
