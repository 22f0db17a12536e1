#pragma once
// The data module: the one database connection of the run, named "auc". It opens on the
// first query and stays open until the program ends. Every statement outside a register
// command's transaction commits at once.
#include "config/InstallConfig.h"

#include <QSqlDatabase>
#include <QString>

class TDm_Grd {
public:
    static constexpr const char* ConnectionName = "auc";

    explicit TDm_Grd(InstallConfig config, QString connectionName = QString::fromLatin1(ConnectionName));
    ~TDm_Grd();
    TDm_Grd(const TDm_Grd&) = delete;
    TDm_Grd& operator=(const TDm_Grd&) = delete;

    // The open connection; opens it on first use. Throws DbError when it cannot be opened
    // (ConfigError for a SQLite file that does not exist: no database is ever created).
    QSqlDatabase Database();

    void StartTransaction();  // throws DbError
    void Commit();            // throws DbError
    void Rollback() noexcept; // best effort; never throws
    bool InTransaction() const { return inTransaction_; }

    const InstallConfig& Config() const { return config_; }
    const QString& connectionName() const { return name_; }

private:
    void open();

    InstallConfig config_;
    QString name_;
    bool inTransaction_ = false;
};

// The string handed to Qt's ODBC driver for the installation file's dsn: a data source name
// (the default "auc"), or a whole connection string (one with "=" in it, e.g. Driver=...;Server=...).
QString OdbcConnectionString(const InstallConfig& c);
bool IsOdbcConnectionString(const QString& dsn);

// The instance created at start-up (tests create their own and set it here).
extern TDm_Grd* Dm_Grd;
