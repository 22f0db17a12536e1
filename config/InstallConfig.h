#pragma once
// tagstation.ini, the installation file (UTF-8): in the working directory, or where the
// environment variable TAGSTATION_INI points.
//   [database] driver = sqlite | odbc | postgres
//              database = SQLite file (relative to this file's folder) or database name
//              dsn = ODBC data source name (default auc) or a full ODBC connection string
//              host, port, user, password
//   [ports]    COM1 ... COM8 = device (defaults: /dev/ttyS0 ... on Linux, the name itself on Windows)
//   [station]  settings_code = the hidden settings access code (default 7194)
#include <QMap>
#include <QString>

struct InstallConfig {
    QString path;      // the file it was read from
    QString driver;    // "sqlite", "odbc" or "postgres"
    QString database;  // resolved: absolute file path for sqlite; a database name otherwise
    QString dsn = QStringLiteral("auc");
    QString host;
    int port = 0;
    QString user;
    QString password;  // never logged or shown
    QMap<QString, QString> ports;  // upper-case COMn -> device
    QString settingsCode = QStringLiteral("7194");

    // Where the installation file is looked for.
    static QString DefaultPath();
    // Reads and checks the file. Throws ConfigError with a Korean message and the technical
    // detail when the file is missing or unreadable, the driver unknown, or a password stands
    // in a file that other users can read. TAGSTATION_DB_PASSWORD, when set, gives the password.
    static InstallConfig Load(const QString& path = DefaultPath());

    // The device of a port name "COM1".."COM8" (other names pass unchanged).
    QString PortDevice(const QString& comName) const;
};
