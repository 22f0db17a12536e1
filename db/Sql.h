#pragma once
// A parameterised statement on the station's connection. Values are bound as typed
// parameters (:name in the text), never pasted into it. A parameter name used several
// times in one statement carries one value. Every failure throws DbError with the
// database's first error text.
#include <QSqlQuery>
#include <QString>
#include <QVariant>

class SqlQuery {
public:
    explicit SqlQuery(const QString& statement);                    // on Dm_Grd's connection
    SqlQuery(const QSqlDatabase& db, const QString& statement);

    SqlQuery& bind(const QString& name, const QVariant& value);   // name without the colon
    SqlQuery& bindText(const QString& name, const QString& value) { return bind(name, QVariant(value)); }
    SqlQuery& bindInt(const QString& name, int value) { return bind(name, QVariant(value)); }
    SqlQuery& bindNullText(const QString& name);

    void exec();   // prepares, binds, runs
    bool next();   // the next row, false at the end

    int intValue(const QString& column) const;      // NULL reads as 0; throws ConversionError on a non-number
    QString text(const QString& column) const;      // NULL reads as empty text
    QVariant value(const QString& column) const;
    QVariant value(int index) const;
    int columnCount() const;
    QSqlQuery& raw() { return query_; }

private:
    [[noreturn]] void fail() const;
    QString statement_;
    QSqlQuery query_;
    QList<QPair<QString, QVariant>> binds_;
};

class QSqlError;
// The database's first error text: the first line of what the driver reports (psqlODBC, for
// one, adds a detail line and its own "Error while executing the query").
QString FirstErrorText(const QSqlError& e);

// A QVariant as an integer, NULL and empty as 0; throws ConversionError on other text.
int VariantToInt(const QVariant& v);
// A QVariant as text, NULL as empty.
QString VariantToText(const QVariant& v);
