#pragma once
// tagstation.ini, the installation file (UTF-8). Looked for, in this order: where the
// environment variable TAGSTATION_INI points; tagstation.ini in the working directory;
// /etc/tagstation/tagstation.ini (the installed station's).
//   [database] driver = sqlite | odbc | postgres
//              database = SQLite file (relative to this file's folder) or database name
//              dsn = ODBC data source name (default auc) or a full ODBC connection string
//              host, port, user, password
//              timeout = seconds any one statement or connection attempt may wait (default 10)
//              offline = off | journal: with journal, registrations go on while the server does
//                        not answer, into the journal in the working folder, and are sent
//                        when it answers again (default off: each such registration fails)
//              offline_login_days = with offline=journal, how many days after an operator's last
//                        login with the server that operator may still log in on this station
//                        while the server does not answer (0..365, default 7; 0: never)
//   [ports]    COM1 ... COM8 = device (defaults: /dev/ttyS0 ... on Linux, the name itself on Windows)
//   [station]  settings_code = the hidden settings access code (default 7194)
//              workdir = the folder the station works in (Setup.ini lives there); relative
//                        to this file's folder; empty: the working directory it was started in
//   [display]  scale = fit (every window scaled uniformly to fill the screen) or a factor
//                      (1 = the designed size, 1.5, 2 ...); default 1
//              fullscreen = true: the windows without frames on a black screen; default false
//   [log]      folder = a folder for one log file a day (relative to this file's folder);
//                       empty: standard error only
//              days = how many days of log files are kept (default 30)
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

// The [display] part, which has to be known before the application object is made.
struct DisplaySettings {
    bool fit = false;     // scale=fit
    double factor = 1.0;  // scale=<number>; 1 when fit
    bool fullscreen = false;
};

class ProfileFile;
class QFileInfo;

struct InstallConfig {
    QString path;      // the file it was read from
    QString driver;    // "sqlite", "odbc" or "postgres"
    QString database;  // resolved: absolute file path for sqlite; a database name otherwise
    QString dsn = QStringLiteral("auc");
    QString host;
    int port = 0;
    QString user;
    QString password;              // never logged or shown
    int timeoutSeconds = 10;       // bounds each statement and each connection attempt
    bool offlineJournal = false;   // [database] offline=journal
    int offlineLoginDays = 7;      // [database] offline_login_days
    QMap<QString, QString> ports;  // upper-case COMn -> device
    QString settingsCode = QStringLiteral("7194");
    QString workdir;  // resolved: absolute, or empty
    DisplaySettings display;
    QString logFolder;  // resolved: absolute, or empty
    int logDays = 30;

    // What the file holds that the station does not read, one line each, with the nearest
    // name it knows: "[database] drvier: 알 수 없는 항목 (driver?)", "[databse]: 알 수 없는 구역
    // (database?) ...". Such a line is not an error: the station goes on with its default.
    QStringList warnings;
    // The values the station takes from its defaults because the file does not give them,
    // e.g. "[database] timeout=10".
    QStringList defaults;

    // Every section the station reads, with its keys ([ports]: COM1 ... COM8).
    static const QList<QPair<QString, QStringList>>& KnownKeys();
    // The known name nearest to `name` among `candidates` (letter case aside, a typing slip or
    // two: a letter left out, added, changed or two letters swapped); empty when none is near.
    static QString Nearest(const QString& name, const QStringList& candidates);

    // The installed station's installation file.
    static QString SystemPath();
    // The places looked at, in order (TAGSTATION_INI only when set).
    static QStringList SearchPaths();
    // The first of SearchPaths() that exists; TAGSTATION_INI when set, even if it does not
    // exist; the working directory's file when none exists.
    static QString DefaultPath();
    // Reads and checks the file. Throws ConfigError with a Korean message and the technical
    // detail when the file is missing or unreadable, the driver unknown, or a password stands
    // in a file that other users can read. TAGSTATION_DB_PASSWORD, when set, gives the password.
    // A [display] or [log] value that makes no sense is refused the same way, naming the key.
    static InstallConfig Load(const QString& path = DefaultPath());
    // Only the [display] part, for the time before the application object exists. Never
    // throws: a file that cannot be read or a value that makes no sense gives the defaults
    // (Load then refuses the file with its message).
    static DisplaySettings ReadDisplay(const QString& path = DefaultPath());

    // A refusal's text with the file's unknown names after it (the slip behind it, often).
    static QString WithWarnings(const QString& text, const QStringList& warnings);

    // The device of a port name "COM1".."COM8" (other names pass unchanged).
    QString PortDevice(const QString& comName) const;

private:
    static void readChecked(InstallConfig& c, const ProfileFile& f, const QFileInfo& info);
};
