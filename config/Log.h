#pragma once
// The station's log: Qt logging categories, written with a time stamp to standard error (the
// journal when systemd runs the station) and, when a folder is given, to one file a day
// (tagstation-YYYY-MM-DD.log) kept for a number of days. Passwords and the secrets of a
// connection string are never written: Redact() hides them in any text that may hold them.
#include <QDate>
#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

namespace stationlog {

// Start and stop of the station, logins.
Q_DECLARE_LOGGING_CATEGORY(lcStation)
// The database: connection, statements that failed, reconnects.
Q_DECLARE_LOGGING_CATEGORY(lcDb)
// The controller's line: port opened, port that cannot be opened, line lost.
Q_DECLARE_LOGGING_CATEGORY(lcLink)
// The outcome of every registration.
Q_DECLARE_LOGGING_CATEGORY(lcRegister)
// The workstation's settings (Setup.ini) as saved, old and new values.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

// Installs the message handler (every message goes on to the handler that was installed
// before, standard error by default) and the time-stamped line format. Safe to call again.
void Install();
// Puts the previous message handler back and closes the daily file.
void Uninstall();

// Also writes every message to <folder>/tagstation-YYYY-MM-DD.log, removing the station's
// old daily files (RemoveOldFiles). Files it makes are group-writable (0664). When today's
// file exists but cannot be written (another user's), it writes
// tagstation-YYYY-MM-DD-USER.log instead. An empty folder writes no file. A folder that
// cannot be written is reported once (to standard error) and the station goes on without the
// file; returns false then.
bool SetFolder(const QString& folder, int days);
// The daily file of a date in a folder; with a user, that user's own file of the day.
QString DailyFile(const QString& folder, const QDate& date, const QString& user = QString());
// The name of the user the station runs as.
QString UserName();
// Removes the station's old daily files in `folder`, judged by when each day's files were
// last written (their modification time), never by the date in their names alone: today's
// files, files written later than `now` and the files of the `days` days the station last
// ran before today are kept; the files of an older day go when they were last written more
// than `days` days before `now` (today counting as the first). A clock set ahead or back for
// a while so deletes nothing of the last `days` days the station ran. A user's own file of a
// day goes with the day. Returns how many files were removed.
int RemoveOldFiles(const QString& folder, int days, const QDateTime& now);

// The text with the values of password-like keys of a connection string (PWD=, Password=)
// replaced by "***".
QString Redact(const QString& text);

}  // namespace stationlog
