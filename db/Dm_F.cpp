#include "db/Dm_F.h"

#include "config/Errors.h"
#include "config/Log.h"
#include "db/Sql.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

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

// The connection's own error, with the SQLSTATEs of its ODBC handle where there are any.
QSqlError connectionError(const QSqlDatabase& db)
{
    const QSqlError e = db.lastError();
    if (db.driverName() == u"QODBC" && db.driver())
        return odbc::WithStates(e, db.driver()->handle(), odbc::Handle::Connection);
    return e;
}

const QString kConnectionLost = QStringLiteral("데이터베이스 연결이 끊어졌습니다");

// A value in an ODBC connection string: in braces when it holds a character the string's syntax
// uses (a closing brace inside is doubled).
QString odbcValue(const QString& v)
{
    if (!v.contains(u';') && !v.contains(u'{') && !v.contains(u'}') && !v.contains(u'=')
        && v.trimmed() == v)
        return v;
    QString e = v;
    e.replace(QStringLiteral("}"), QStringLiteral("}}"));
    return u'{' + e + u'}';
}

} // namespace

bool IsOdbcConnectionString(const QString& dsn)
{
    return dsn.contains(u'=');
}

QString OdbcConnectionString(const InstallConfig& c)
{
    if (IsOdbcConnectionString(c.dsn)) {
        // A whole connection string: used as it stands; the database on the server is the
        // installation file's unless the string names one. Qt adds the user and password.
        QString conn = c.dsn;
        if (!conn.contains(QStringLiteral("DATABASE="), Qt::CaseInsensitive))
            conn += QStringLiteral(";DATABASE=%1").arg(odbcValue(c.database));
        return conn;
    }
    // A data source name. Qt's ODBC driver puts "DSN=" in front of a string that names neither a
    // driver nor a server, so the name comes first and the rest follows it as keywords; the
    // user and password go in here too (in braces where needed), so the driver manager gets
    // DSN=auc;DATABASE=auction;UID=..;PWD=.. and the data source's own values are overridden.
    QString conn = c.dsn + QStringLiteral(";DATABASE=") + odbcValue(c.database);
    if (!c.user.isEmpty())
        conn += QStringLiteral(";UID=") + odbcValue(c.user);
    if (!c.password.isEmpty())
        conn += QStringLiteral(";PWD=") + odbcValue(c.password);
    return conn;
}

TDm_Grd::TDm_Grd(InstallConfig config, QString connectionName)
    : config_(std::move(config)), name_(std::move(connectionName))
{
}

TDm_Grd::~TDm_Grd()
{
    // Prepared statements go before their connection does.
    dropStatements();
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
    if (broken_) {
        // Statements of a transaction that died with the connection must not run on a new one
        // in auto-commit, nor may a statement still being read lose its connection under it.
        if (transactionLost_ || checkedOut_ > 0)
            throw DbError(kConnectionLost, DbFault::ConnectionLost);
        broken_ = false;
        dropStatements();
        if (QSqlDatabase::contains(name_)) {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            if (db.isOpen())
                db.close();
        }
        ++StatementCounts().reconnects;
        qCInfo(stationlog::lcDb) << "reopening the connection after it was lost";
        open();
        qCInfo(stationlog::lcDb) << "connection reopened";
    }
    if (!QSqlDatabase::contains(name_) || !QSqlDatabase::database(name_, false).isOpen()) {
        // Some drivers (QPSQL) notice a dead connection by themselves and report it closed: a
        // transaction was lost with it all the same, and its statements are gone.
        if (inTransaction_) {
            MarkBroken();
            throw DbError(kConnectionLost, DbFault::ConnectionLost);
        }
        dropStatements();
        open();
    }
    return QSqlDatabase::database(name_, false);
}

void TDm_Grd::MarkBroken()
{
    if (!broken_)
        qCWarning(stationlog::lcDb) << "connection lost; the next statement reopens it";
    broken_ = true;
    if (inTransaction_) {
        inTransaction_ = false;
        transactionLost_ = true;
    }
}

void TDm_Grd::dropStatements()
{
    cache_.clear();
}

void TDm_Grd::CloseConnection()
{
    dropStatements();
    if (QSqlDatabase::contains(name_)) {
        {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            if (db.isOpen())
                db.close();
        }
        // Gone from this thread's list too: the next opening may be on another thread.
        QSqlDatabase::removeDatabase(name_);
    }
    inTransaction_ = false;
}

std::shared_ptr<PreparedStatement> TDm_Grd::Checkout(const QString& text)
{
    const QSqlDatabase db = Database();
    std::shared_ptr<PreparedStatement> st = cache_.value(text);
    if (!st) {
        st = std::make_shared<PreparedStatement>(db);
        cache_.insert(text, st);
    } else if (st->inUse) {
        st = std::make_shared<PreparedStatement>(db);
    }
    st->inUse = true;
    ++checkedOut_;
    return st;
}

void TDm_Grd::Checkin(const std::shared_ptr<PreparedStatement>& st)
{
    if (!st || !st->inUse)
        return;
    st->inUse = false;
    --checkedOut_;
}

void TDm_Grd::Forget(const QString& text, const std::shared_ptr<PreparedStatement>& st)
{
    const auto it = cache_.find(text);
    if (it != cache_.end() && it.value() == st)
        cache_.erase(it);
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
        db.setDatabaseName(OdbcConnectionString(c));
        if (IsOdbcConnectionString(c.dsn)) {
            db.setUserName(c.user);
            db.setPassword(c.password);
        }
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=30;SQL_ATTR_CONNECTION_TIMEOUT=300"));
    } else {
        db.setDatabaseName(c.database);
        if (!c.host.isEmpty())
            db.setHostName(c.host);
        if (c.port > 0)
            db.setPort(c.port);
        db.setUserName(c.user);
        db.setPassword(c.password);
        // libpq reads the options as "keyword=value" pairs separated by blanks: the server
        // options must be quoted as one value.
        db.setConnectOptions(QStringLiteral("connect_timeout=30;options='-c statement_timeout=300000'"));
    }
    if (!db.open()) {
        QString text = errorText(db.lastError());
        qCWarning(stationlog::lcDb).noquote() << "cannot connect (" + c.driver + "):" << stationlog::Redact(text);
        if (text.isEmpty())
            text = QStringLiteral("데이터베이스에 연결할 수 없습니다");
        // The driver manager does not say which data source it could not find.
        if (c.driver == u"odbc" && !IsOdbcConnectionString(c.dsn))
            text = QStringLiteral("ODBC 데이터 원본 '%1': %2").arg(c.dsn, text);
        throw DbError(text);
    }
    if (c.driver == u"sqlite") {
        const QVariant v = db.driver()->handle();
        if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0) {
            if (auto* handle = *static_cast<sqlite3* const*>(v.data()))
                sqlite3_create_function(handle, "getdate", 0, SQLITE_UTF8, nullptr, sqliteGetDate, nullptr, nullptr);
        }
        // Write-ahead log: a commit waits for one flush of the log instead of the journal's
        // several. synchronous=FULL flushes it at every commit, so a committed registration
        // survives a power cut. A file that cannot switch (another process holds it in a
        // transaction, a folder without write access) stays in its own mode and still works.
        QSqlQuery pragma(db);
        pragma.exec(QStringLiteral("pragma journal_mode = wal"));
        pragma.exec(QStringLiteral("pragma synchronous = full"));
    }
    serverInfo_ = odbc::Info(db);
    serverSetup_ = ServerSessionStatements(serverInfo_);
    if (!serverInfo_.dbmsName.isEmpty())
        qCInfo(stationlog::lcDb).noquote() << "connected to" << serverInfo_.dbmsName << "through" << serverInfo_.driverName;
    for (const QString& statement : serverSetup_ + sessionSetup_) {
        QSqlQuery q(db);
        if (!q.exec(statement)) {
            const QString text = errorText(q.lastError());
            q = QSqlQuery();
            db.close();
            throw DbError(text);
        }
    }
}

void TDm_Grd::StartTransaction()
{
    // A transaction lost with its connection is over once a new one starts.
    transactionLost_ = false;
    QSqlDatabase db = Database();
    CheckNoOpenResult(name_, QStringLiteral("BEGIN TRANSACTION"));
    ++StatementCounts().transactions;
    if (!db.transaction())
        transactionFailed(db);
    inTransaction_ = true;
}

void TDm_Grd::Commit()
{
    if (transactionLost_)
        throw DbError(kConnectionLost, DbFault::ConnectionLost);
    QSqlDatabase db = Database();
    CheckNoOpenResult(name_, QStringLiteral("COMMIT"));
    ++StatementCounts().transactions;
    if (!db.commit())
        transactionFailed(db);
    inTransaction_ = false;
}

void TDm_Grd::transactionFailed(const QSqlDatabase& db)
{
    const QSqlError e = connectionError(db);
    const DbFault fault = FaultOf(e, db.driverName());
    QString text = errorText(e);
    if (fault == DbFault::ConnectionLost)
        MarkBroken();
    else if (fault == DbFault::ReadOnly)
        text = ReadOnlyText(text);
    throw DbError(text, fault);
}

QString TDm_Grd::Account() const
{
    if (config_.driver == u"sqlite") {
        QString user;
#ifdef Q_OS_UNIX
        if (const passwd* pw = getpwuid(geteuid()))
            user = QString::fromLocal8Bit(pw->pw_name);
#endif
        if (user.isEmpty())
            user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
        return user.isEmpty() ? QStringLiteral("?") : user;
    }
    if (!config_.user.isEmpty())
        return config_.user;
    if (!serverInfo_.userName.isEmpty())
        return serverInfo_.userName;
    return QStringLiteral("데이터 원본의 계정");
}

QString TDm_Grd::ReadOnlyText(const QString& driverText) const
{
    QString where;
    if (config_.driver == u"sqlite") {
        where = QFileInfo(config_.database).absoluteFilePath();
    } else {
        QString database = config_.database;
        if (config_.driver == u"odbc" && !IsOdbcConnectionString(config_.dsn))
            database = QStringLiteral("%1 (ODBC %2)").arg(config_.database, config_.dsn);
        where = QStringLiteral("%1, 계정 %2").arg(database, Account());
    }
    return ::ReadOnlyText(where, driverText);
}

QStringList ServerSessionStatements(const odbc::ServerInfo& info)
{
    QStringList statements;
    if (odbc::IsTransactSql(info))
        statements << QStringLiteral("SET NOCOUNT ON");
    return statements;
}

void TDm_Grd::Rollback() noexcept
{
    try {
        // On a broken connection there is nothing to roll back: the server has already
        // dropped the transaction with the connection.
        if (!broken_ && QSqlDatabase::contains(name_)) {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            if (db.isOpen()) {
                ++StatementCounts().transactions;
                if (!db.rollback() && FaultOf(connectionError(db), db.driverName()) == DbFault::ConnectionLost)
                    broken_ = true;
            }
        }
    } catch (...) {
    }
    inTransaction_ = false;
    transactionLost_ = false;
}
