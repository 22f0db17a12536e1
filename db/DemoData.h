#pragma once
// A demo day for the embedded database: one office, the day's pig and cattle carcasses, the
// code names, a few users and the bindings a station made earlier that day, so a station
// started on it resumes mid-day. The demo database maker and the tests' fixtures use it.
#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace demo {

struct User {
    QString number;     // per_cd
    QString name;       // per_nm
    QString password;   // per_sec, as the market's database stores it
    QString userClass;  // per_class
};
// The demo users; the first is the one the README names.
const QList<User>& Users();

// The tag a demo binding carries: 11 characters, "2" pig / "1" cattle, the date as yyMMdd,
// then a 4-digit sequence.
QString TagNo(const QString& animalCode, const QDate& day, int sequence);

// Fills one day into a database that has the schema (tables may already hold other days).
// Throws DbError.
void FillDay(QSqlDatabase db, const QDate& day, int onlineCode = 1);

// Makes a new SQLite database file with the schema and one demo day. Throws ConfigError when
// the file already exists, DbError when it cannot be made (a half-made file is removed).
void MakeDatabase(const QString& path, const QDate& day, int onlineCode = 1);

}  // namespace demo
