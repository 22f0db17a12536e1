#include "db/Dm_F.h"

#include "config/Errors.h"
#include "config/Log.h"
#include "db/Sql.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>

#include <sqlite3.h>

TDm_Grd* Dm_Grd = nullptr;

namespace {

// getdate() for the embedded database: the local date and time, as the server clock would give.
void sqliteGetDate(sqlite3_context* ctx, int, sqlite3_value**)
{
    const QByteArray now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1();
    sqlite3_result_text(ctx, now.constData(), int(now.size()), SQLITE_TRANSIENT);
}

QString errorText(const QSqlError& e)
{
    return FirstErrorText(e);
}

} // namespace

TDm_Grd::TDm_Grd(InstallConfig config, QString connectionName)
    : config_(std::move(config)), name_(std::move(connectionName))
{
}

TDm_Grd::~TDm_Grd()
{
    if (QSqlDatabase::contains(name_)) {
        {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
}

QSqlDatabase TDm_Grd::Database()
{
    if (!QSqlDatabase::contains(name_) || !QSqlDatabase::database(name_, false).isOpen())
        open();
    return QSqlDatabase::database(name_, false);
}

void TDm_Grd::open()
{
    const InstallConfig& c = config_;
    QSqlDatabase db;
    if (QSqlDatabase::contains(name_)) {
        db = QSqlDatabase::database(name_, false);
    } else if (c.driver == u"sqlite") {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    } else if (c.driver == u"odbc") {
        db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name_);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
    }
    if (!db.isValid())
        throw DbError(QStringLiteral("데이터베이스 드라이버를 불러올 수 없습니다 (%1)").arg(c.driver));

    if (c.driver == u"sqlite") {
        // The station never creates a database of its own.
        if (!QFileInfo(c.database).isFile())
            throw ConfigError(QStringLiteral("데이터베이스 파일이 없습니다: %1").arg(c.database));
        db.setDatabaseName(c.database);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    } else if (c.driver == u"odbc") {
        // A data source name, or a whole connection string. The database on the server is "auction"
        // unless the installation file names another.
        QString conn = c.dsn.contains(u'=') ? c.dsn : QStringLiteral("DSN=%1").arg(c.dsn);
        if (!conn.contains(QStringLiteral("DATABASE="), Qt::CaseInsensitive))
            conn += QStringLiteral(";DATABASE=%1").arg(c.database);
        db.setDatabaseName(conn);
        db.setUserName(c.user);
        db.setPassword(c.password);
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=30;SQL_ATTR_CONNECTION_TIMEOUT=300"));
    } else {
        db.setDatabaseName(c.database);
        if (!c.host.isEmpty())
            db.setHostName(c.host);
        if (c.port > 0)
            db.setPort(c.port);
        db.setUserName(c.user);
        db.setPassword(c.password);
        db.setConnectOptions(QStringLiteral("connect_timeout=30;options=-c statement_timeout=300000"));
    }
    if (!db.open()) {
        const QString text = errorText(db.lastError());
        qCWarning(stationlog::lcDb).noquote() << "cannot connect (" + c.driver + "):" << stationlog::Redact(text);
        throw DbError(text.isEmpty() ? QStringLiteral("데이터베이스에 연결할 수 없습니다") : text);
    }
    if (c.driver == u"sqlite") {
        const QVariant v = db.driver()->handle();
        if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0) {
            if (auto* handle = *static_cast<sqlite3* const*>(v.data()))
                sqlite3_create_function(handle, "getdate", 0, SQLITE_UTF8, nullptr, sqliteGetDate, nullptr, nullptr);
        }
    }
}

void TDm_Grd::StartTransaction()
{
    QSqlDatabase db = Database();
    if (!db.transaction())
        throw DbError(errorText(db.lastError()));
    inTransaction_ = true;
}

void TDm_Grd::Commit()
{
    QSqlDatabase db = Database();
    if (!db.commit())
        throw DbError(errorText(db.lastError()));
    inTransaction_ = false;
}

void TDm_Grd::Rollback() noexcept
{
    try {
        if (QSqlDatabase::contains(name_)) {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            if (db.isOpen())
                db.rollback();
        }
    } catch (...) {
    }
    inTransaction_ = false;
}
