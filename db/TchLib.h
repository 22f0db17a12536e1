#pragma once
#include <optional>
// Shared routines of the station: users, the server clock, a statement's values as a list,
// and the single-instance guard. None of them shows a message.
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

using SqlParams = QList<QPair<QString, QVariant>>;  // parameter name (no colon) and typed value

// Who holds the single-instance guard: its process id (0 when it cannot be found) and the
// name of that process's user (empty when unknown).
struct GuardHolder {
    qint64 pid = 0;
    QString user;
};

// True when the program already runs: a lock keyed on the program's own file name (without
// folders) is held by another live process; *holder then says which one. The lock dies with
// the process that holds it, whoever that was: a station killed by any user never blocks the
// next start. A lock that cannot be made at all lets the program run without a guard.
bool IsAlreadyRunning(GuardHolder* holder = nullptr);
// The same guard keyed on a given name (tests).
bool IsAlreadyRunning(const QString& name, GuardHolder* holder = nullptr);

// A user with that number exists. Throws DbError when the database cannot be asked, so that a
// down server is never mistaken for an unknown user.
bool UserExists(const QString& userNo);
// Number and password match a user (password compared as stored); on success sets
// LoginUserId and LoginUserName. Throws DbError when the database cannot be asked.
bool CheckUserPassword(const QString& userNo, const QString& password);
// ServerDate := the server's date and time; true when it was read. On any failure (no row, a
// value that is no date, a database error) ServerDate stays as it was, *error (when given)
// says why, and the result is false: the caller must not take ServerDate for the server's.
bool LoadServerDate(QString* error = nullptr);
// The server's date and time. Throws DbError when it cannot be read (no row included).
QDateTime GetServerDate();
// The server's clock less the station's, as the last successful read of the server's clock
// found it (any thread); nothing before the first one.
std::optional<qint64> LastServerClockOffsetMs();
// Runs a statement and puts every value of every row, row by row and column by column, as
// text into ResultList (NULL as empty text); returns the number of rows. Throws DbError on
// failure: a failed statement is never "no rows".
int QueryToList(const QString& statement, const SqlParams& params);
