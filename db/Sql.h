#pragma once
// A parameterised statement on the station's connection. Values are bound as typed
// parameters (:name in the text), never pasted into it. A parameter name used several
// times in one statement carries one value. Every failure throws DbError with the
// database's first error text.
//
// On the station's connection (a TDm_Grd) a statement is prepared once and re-run: the
// connection keeps its prepared statements by text until it is closed or reopened. A failure
// that says the connection itself is gone marks the connection broken, and the next
// statement reopens it (Dm_F.h). The DbError says what kind of failure it was (DbFault).
//
// One result at a time: the market's server is reached through FreeTDS, which allows one
// active result set per connection. A statement that returns no rows has every further result
// read out when it has run, and a statement's rows are let go when its SqlQuery ends, so no
// result is left pending for the next statement. Code that reads rows runs no other statement
// on the connection until it has let its SqlQuery go (rows read to the end are still open on
// the driver's side until then).
#include "config/Errors.h"
#include "db/DbFailure.h"
#include "db/OneResult.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <chrono>
#include <memory>

class TDm_Grd;
struct PreparedStatement;

class SqlQuery {
public:
    explicit SqlQuery(const QString& statement);                 // on Dm_Grd's connection
    SqlQuery(TDm_Grd& dm, const QString& statement);             // on that connection, prepared once
    SqlQuery(const QSqlDatabase& db, const QString& statement);  // a one-off statement
    ~SqlQuery();
    SqlQuery(const SqlQuery&) = delete;
    SqlQuery& operator=(const SqlQuery&) = delete;

    SqlQuery& bind(const QString& name, const QVariant& value);  // name without the colon
    SqlQuery& bindText(const QString& name, const QString& value) { return bind(name, QVariant(value)); }
    SqlQuery& bindInt(const QString& name, int value) { return bind(name, QVariant(value)); }
    SqlQuery& bindNullText(const QString& name);

    void exec();  // prepares (unless prepared before on this connection), binds, runs
    bool next();  // the next row, false at the end

    int intValue(const QString& column) const;  // NULL reads as 0; throws ConversionError on a non-number
    QString text(const QString& column) const;  // NULL reads as empty text
    QVariant value(const QString& column) const;
    QVariant value(int index) const;
    int columnCount() const;
    QSqlQuery& raw();

private:
    // `waited`: how long the failed call took.
    [[noreturn]] void fail(bool expired, std::chrono::milliseconds waited);
    QString statement_;
    TDm_Grd* dm_ = nullptr;  // the connection that keeps the prepared statement
    std::shared_ptr<PreparedStatement> st_;
    QList<QPair<QString, QVariant>> binds_;
};

// A QVariant as an integer, NULL and empty as 0; throws ConversionError on other text.
int VariantToInt(const QVariant& v);
// A QVariant as text, NULL as empty.
QString VariantToText(const QVariant& v);
