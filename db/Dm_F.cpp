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

// Whether a connection string gives a keyword, read as the driver manager reads it: blanks and
// ';' before a keyword are skipped, the keyword runs to '=', a value in braces to the closing
// brace ("}}" stands for '}'), any other value to the next ';'.
bool namesKeyword(const QString& conn, QLatin1String keyword)
{
    qsizetype i = 0;
    const qsizetype n = conn.size();
    while (i < n) {
        while (i < n && (conn[i] == u';' || conn[i] == u' ' || (conn[i] >= u'\t' && conn[i] <= u'\r')))
            ++i;
        const qsizetype eq = conn.indexOf(u'=', i);
        if (i >= n || eq < 0)
            return false;
        if (QStringView(conn).mid(i, eq - i).compare(keyword, Qt::CaseInsensitive) == 0)
            return true;
        i = eq + 1;
        if (i < n && conn[i] == u'{') {
            for (++i; i < n; ++i) {
                if (conn[i] == u'}') {
                    if (i + 1 < n && conn[i + 1] == u'}')
                        ++i;
                    else
                        break;
                }
            }
            ++i;
        } else {
            while (i < n && conn[i] != u';')
                ++i;
        }
    }
    return false;
}

[[noreturn]] void cannotCarry(const InstallConfig& c, const QString& key, const QString& why)
{
    throw ConfigError(QStringLiteral("설치 파일의 [database] %1 값을 ODBC 연결 문자열로 넘길 수 없습니다 (%2 [database] %1)\n%3")
                          .arg(key, c.path, why));
}

} // namespace

bool IsOdbcConnectionString(const QString& dsn)
{
    return dsn.contains(u'=');
}

QString OdbcConnectionString(const InstallConfig& c)
{
    const QList<QPair<QString, QString>> values{{QStringLiteral("dsn"), c.dsn},
                                               {QStringLiteral("database"), c.database},
                                               {QStringLiteral("user"), c.user},
                                               {QStringLiteral("password"), c.password}};
    for (const auto& [key, value] : values) {
        if (value.contains(QChar(0)))
            cannotCarry(c, key, QStringLiteral("값 안의 0 문자에서 연결 문자열이 끝납니다."));
    }

    // First the string the driver manager is to get.
    QString conn;
    if (IsOdbcConnectionString(c.dsn)) {
        // A whole connection string, as it stands; the database on the server is the
        // installation file's unless the string names one.
        conn = c.dsn;
        if (!namesKeyword(conn, QLatin1String("DATABASE")))
            conn += QStringLiteral(";DATABASE=") + odbcValue(c.database);
    } else {
        // A data source by name (a name with ".dsn" in it is a file data source, as Qt has it).
        const bool file = c.dsn.contains(QLatin1String(".dsn"), Qt::CaseInsensitive);
        conn = (file ? QStringLiteral("FILEDSN=") : QStringLiteral("DSN=")) + odbcValue(c.dsn)
            + QStringLiteral(";DATABASE=") + odbcValue(c.database);
    }
    // The user and password go in here too, in braces where needed (Qt's driver would append
    // them without), so the data source's own values are overridden.
    if (!c.user.isEmpty())
        conn += QStringLiteral(";UID=") + odbcValue(c.user);
    if (!c.password.isEmpty())
        conn += QStringLiteral(";PWD=") + odbcValue(c.password);

    // Then the form that Qt's ODBC driver turns into it: the driver puts "FILEDSN=" in front of
    // a string that contains ".dsn", passes one that contains "DRIVER=" or "SERVER=" as it
    // stands, and puts "DSN=" in front of any other. It looks at the values too, so a value
    // may decide which; a string that no form gives is refused, naming the key.
    if (conn.contains(QLatin1String(".dsn"), Qt::CaseInsensitive)) {
        if (conn.startsWith(QLatin1String("FILEDSN="), Qt::CaseInsensitive))
            return conn.mid(8);
        QString key = QStringLiteral("dsn");
        for (const auto& [name, value] : values) {
            if (value.contains(QLatin1String(".dsn"), Qt::CaseInsensitive))
                key = name;
        }
        cannotCarry(c, key, QStringLiteral("'.dsn' 이 들어 있는 연결 문자열은 Qt 의 ODBC 드라이버가 파일 데이터 원본(FILEDSN=)으로 엽니다."));
    }
    if (conn.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive) || conn.contains(QLatin1String("SERVER="), Qt::CaseInsensitive))
        return conn;
    if (conn.startsWith(QLatin1String("DSN="), Qt::CaseInsensitive))
        return conn.mid(4);
    cannotCarry(c, QStringLiteral("dsn"),
                QStringLiteral("연결 문자열에는 DRIVER= 나 SERVER= 가 있거나, DSN= 또는 FILEDSN= 으로 시작해야 합니다."));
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
            throw DbError(kConnectionLost);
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
            throw DbError(kConnectionLost);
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
    for (const QString& statement : std::as_const(sessionSetup_)) {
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
    ++StatementCounts().transactions;
    if (!db.transaction()) {
        const QSqlError e = db.lastError();
        if (IsConnectionLost(e))
            MarkBroken();
        throw DbError(errorText(e));
    }
    inTransaction_ = true;
}

void TDm_Grd::Commit()
{
    if (transactionLost_)
        throw DbError(kConnectionLost);
    QSqlDatabase db = Database();
    ++StatementCounts().transactions;
    if (!db.commit()) {
        const QSqlError e = db.lastError();
        if (IsConnectionLost(e))
            MarkBroken();
        throw DbError(errorText(e));
    }
    inTransaction_ = false;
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
                if (!db.rollback() && IsConnectionLost(db.lastError()))
                    broken_ = true;
            }
        }
    } catch (...) {
    }
    inTransaction_ = false;
    transactionLost_ = false;
}
