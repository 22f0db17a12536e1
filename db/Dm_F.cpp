#include "db/Dm_F.h"

#include "config/Errors.h"
#include "config/Log.h"
#include "db/DbFailure.h"
#include "db/DbThread.h"
#include "db/OneResult.h"
#include "db/WaitBound.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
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

// A connection lost later than this after its call began was lost to a line that went quiet:
// the call waited for the server as one that got no answer does.
constexpr std::chrono::milliseconds kLostAtOnce(500);

// Whether the calling thread is the database thread, whose probe tries the server in the
// background while it does not answer.
bool probedInBackground()
{
    const DbThread* t = DbThread::Current();
    return t && t->IsCurrentThread();
}

DbError connectionLost()
{
    return DbError(kConnectionLost, DbFault::ConnectionLost);
}

// A value in an ODBC connection string: in braces when it holds a character the string's syntax
// uses (a closing brace inside is doubled).
QString odbcValue(const QString& v)
{
    if (!v.contains(u';') && !v.contains(u'{') && !v.contains(u'}') && !v.contains(u'=') && v.trimmed() == v)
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
    throw ConfigError(
        QStringLiteral("설치 파일의 [database] %1 값을 ODBC 연결 문자열로 넘길 수 없습니다 (%2 [database] %1)\n%3")
            .arg(key, c.path, why));
}

// The drivers' own keywords for the timeout, for those the string does not name. FreeTDS:
// Timeout, the seconds a statement waits for the server before the driver gives it up. psqlODBC:
// KeepaliveTime and KeepaliveInterval (TCP keepalive of an idle connection) and, through pqopt,
// libpq's keepalives_count, tcp_user_timeout (data left unacknowledged that long ends the
// connection) and the server's statement_timeout. Both take their login timeout from
// SQL_ATTR_LOGIN_TIMEOUT (psqlODBC passes it to libpq as connect_timeout).
QString timeoutKeywords(const QString& conn, int seconds)
{
    QString k;
    auto add = [&](const char* key, const QString& value) {
        if (!namesKeyword(conn, QLatin1String(key)))
            k += u';' + QLatin1String(key) + u'=' + value;
    };
    add("Timeout", QString::number(seconds));
    add("KeepaliveTime", QString::number(seconds));
    add("KeepaliveInterval", QStringLiteral("1"));
    add("pqopt", QStringLiteral("{keepalives_count=3 tcp_user_timeout=%1 options='-c statement_timeout=%1'}")
                     .arg(seconds * 1000));
    return k;
}

QString chopSemicolons(QString s)
{
    while (s.endsWith(u';'))
        s.chop(1);
    return s;
}

}  // namespace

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
        conn = chopSemicolons(c.dsn);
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
    conn += timeoutKeywords(conn, c.timeoutSeconds);
    // psqlODBC: an error rolls back the whole transaction, with no savepoint around each
    // statement (the station rolls a failed registration back itself); other drivers pass over it.
    if (!namesKeyword(conn, QLatin1String("Protocol")))
        conn += QStringLiteral(";Protocol=7.4-1");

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
        cannotCarry(
            c, key,
            QStringLiteral(
                "'.dsn' 이 들어 있는 연결 문자열은 Qt 의 ODBC 드라이버가 파일 데이터 원본(FILEDSN=)으로 엽니다."));
    }
    if (conn.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive)
        || conn.contains(QLatin1String("SERVER="), Qt::CaseInsensitive))
        return conn;
    if (conn.startsWith(QLatin1String("DSN="), Qt::CaseInsensitive))
        return conn.mid(4);
    cannotCarry(c, QStringLiteral("dsn"),
                QStringLiteral(
                    "연결 문자열에는 DRIVER= 나 SERVER= 가 있거나, DSN= 또는 FILEDSN= 으로 시작해야 합니다."));
}

TDm_Grd::TDm_Grd(InstallConfig config, QString connectionName)
    : config_(std::move(config)), name_(std::move(connectionName))
{
}

TDm_Grd::~TDm_Grd()
{
    // Prepared statements go before their connection does (some drivers tell the server each
    // one goes: bounded like a statement).
    WaitBound watch(StatementWaitLimit());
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

bool TDm_Grd::KnownNotAnswering() const
{
    // Until the server state hears an answer (the probe's, on a connection of its own) or this
    // connection opens again.
    return network() && quiet_ && !state_->Answers();
}

void TDm_Grd::noteNotAnswering(const DbError& error)
{
    quiet_ = true;
    quietText_ = error.text();
    quietFault_ = error.fault();
    lastTry_ = std::chrono::steady_clock::now();
    failedInJob_ = true;
    state_->NoteAnswer(false);
}

void TDm_Grd::failFastIfNotAnswering()
{
    if (!KnownNotAnswering())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!probedInBackground() && now - lastTry_ >= RetryInterval) {
        // No probe tries the server for this thread: this statement does.
        lastTry_ = now;
        return;
    }
    throw DbError(quietText_.isEmpty() ? NoAnswerText(config_.timeoutSeconds, QString()) : quietText_, quietFault_);
}

void TDm_Grd::closeOld()
{
    // The old connection's statements and the connection itself are let go; a driver that
    // tells the server so waits no longer than a statement would.
    WaitBound watch(StatementWaitLimit());
    dropStatements();
    if (QSqlDatabase::contains(name_)) {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isOpen())
            db.close();
    }
}

QSqlDatabase TDm_Grd::Database()
{
    failFastIfNotAnswering();
    if (broken_) {
        // Statements of a transaction that died with the connection must not run on a new one
        // in auto-commit, nor may a statement still being read lose its connection under it.
        if (transactionLost_ || checkedOut_ > 0)
            throw connectionLost();
        broken_ = false;
        closeOld();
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
            throw connectionLost();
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

    const int timeout = c.timeoutSeconds;
    if (c.driver == u"sqlite") {
        // The station never creates a database of its own.
        if (!QFileInfo(c.database).isFile())
            throw ConfigError(QStringLiteral("데이터베이스 파일이 없습니다: %1").arg(c.database));
        db.setDatabaseName(c.database);
        // A file another program holds locked is waited for this long, then the statement fails.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(timeout * 1000));
    } else if (c.driver == u"odbc") {
        db.setDatabaseName(OdbcConnectionString(c));
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1").arg(timeout));
    } else {
        db.setDatabaseName(c.database);
        if (!c.host.isEmpty())
            db.setHostName(c.host);
        if (c.port > 0)
            db.setPort(c.port);
        db.setUserName(c.user);
        db.setPassword(c.password);
        // libpq: connect_timeout bounds the whole connection attempt (2 s at least); keepalive
        // finds a dead idle connection, tcp_user_timeout (ms) ends one whose data stays
        // unacknowledged; statement_timeout lets the server end a statement it is stuck on (a
        // lock). libpq reads the options as "keyword=value" pairs separated by blanks: the
        // server options are quoted as one value.
        db.setConnectOptions(QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=%1;keepalives_interval=1;"
                                            "keepalives_count=3;tcp_user_timeout=%2;"
                                            "options='-c statement_timeout=%2'")
                                 .arg(timeout)
                                 .arg(timeout * 1000));
    }
    // The whole opening, the driver's own first statements and the session's included.
    WaitBound bound(c.driver == u"sqlite" ? std::chrono::milliseconds(0)
                                          : StatementWaitLimit() + std::chrono::seconds(1));
    auto openFailure = [&](const QSqlError& e) {
        QString text = errorText(e);
        const bool expired = bound.finish();
        if (text.isEmpty())
            text = QStringLiteral("데이터베이스에 연결할 수 없습니다");
        // The driver manager does not say which data source it could not find.
        if (c.driver == u"odbc" && !IsOdbcConnectionString(c.dsn))
            text = QStringLiteral("ODBC 데이터 원본 '%1': %2").arg(c.dsn, text);
        qCWarning(stationlog::lcDb).noquote() << "cannot connect (" + c.driver + "):" << stationlog::Redact(text)
                                              << (expired ? "(no answer in time)" : "");
        if (expired || IsNoAnswer(e)) {
            const DbError error(NoAnswerText(timeout, text), DbFault::NoAnswer);
            // A server refusing the connection (or the login) has answered; one that let the
            // opening wait to its end is known not to answer.
            if (network())
                noteNotAnswering(error);
            return error;
        }
        return DbError(text, IsConnectionLost(e) ? DbFault::ConnectionLost : DbFault::Statement);
    };
    if (!db.open())
        throw openFailure(db.lastError());
    if (c.driver == u"sqlite") {
        const QVariant v = db.driver()->handle();
        if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0) {
            if (auto* handle = *static_cast<sqlite3* const*>(v.data()))
                sqlite3_create_function(handle, "getdate", 0, SQLITE_UTF8, nullptr, sqliteGetDate, nullptr, nullptr);
        }
        // Write-ahead log: a commit waits for one flush of the log instead of the journal's
        // several. synchronous=FULL flushes it at every commit, so a committed registration
        // survives a power cut. A file that cannot switch (another process holds it in a
        // transaction, a folder without write access) stays in its own mode and still works;
        // the switch is tried without waiting for a lock, so a locked file costs the opening no
        // busy timeout of its own.
        QSqlQuery pragma(db);
        pragma.exec(QStringLiteral("pragma busy_timeout = 0"));
        pragma.exec(QStringLiteral("pragma journal_mode = wal"));
        pragma.exec(QStringLiteral("pragma busy_timeout = %1").arg(timeout * 1000));
        pragma.exec(QStringLiteral("pragma synchronous = full"));
    }
    serverInfo_ = odbc::Info(db);
    serverSetup_ = ServerSessionStatements(serverInfo_);
    if (!serverInfo_.dbmsName.isEmpty())
        qCInfo(stationlog::lcDb).noquote()
            << "connected to" << serverInfo_.dbmsName << "through" << serverInfo_.driverName;
    for (const QString& statement : serverSetup_ + sessionSetup_) {
        QSqlQuery q(db);
        if (!q.exec(statement)) {
            const QSqlError e = q.lastError();
            q = QSqlQuery();
            db.close();
            throw openFailure(e);
        }
    }
    if (bound.finish()) {
        // Opened, but only just: the deadline shut its sockets down.
        db.close();
        throw openFailure(QSqlError());
    }
    quiet_ = false;
    NoteAnswered();
}

bool TDm_Grd::Probe()
{
    if (inTransaction_ || transactionLost_ || checkedOut_ > 0)
        return false;
    lastTry_ = std::chrono::steady_clock::now();
    broken_ = false;
    closeOld();
    try {
        open();
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        WaitBound bound(StatementWaitLimit());
        bool ran = false;
        QSqlError error;
        {
            QSqlQuery q(db);
            ran = q.exec(QStringLiteral("select 1"));
            error = q.lastError();
        }
        const bool expired = bound.finish();
        if (!ran || expired)
            throw Failure(error, expired, bound.waited());
        qCInfo(stationlog::lcDb) << "the database answers again";
        NoteAnswered();
        return true;
    } catch (const std::exception&) {
        // Opened, if at all, on a line that does not answer: the next try opens it anew.
        if (network())
            broken_ = true;
        return false;
    }
}

QString TDm_Grd::DriverName() const
{
    if (config_.driver == u"sqlite")
        return QStringLiteral("QSQLITE");
    return config_.driver == u"postgres" ? QStringLiteral("QPSQL") : QStringLiteral("QODBC");
}

void TDm_Grd::NoteAnswered()
{
    if (jobDepth_ > 0)
        answeredInJob_ = true;
    else
        state_->NoteAnswer(true);
}

void TDm_Grd::BeginJob()
{
    if (jobDepth_++ == 0) {
        answeredInJob_ = false;
        failedInJob_ = false;
    }
}

void TDm_Grd::EndJob()
{
    if (--jobDepth_ == 0 && answeredInJob_ && !failedInJob_)
        state_->NoteAnswer(true);
}

std::chrono::milliseconds TDm_Grd::StatementWaitLimit() const
{
    if (config_.driver == u"sqlite")
        return std::chrono::milliseconds(0);
    return std::chrono::seconds(config_.timeoutSeconds);
}

DbError TDm_Grd::Failure(const QSqlError& e, bool expired, std::chrono::milliseconds waited)
{
    const QString text = errorText(e);
    if (expired || IsNoAnswer(e)) {
        qCWarning(stationlog::lcDb).noquote()
            << "no answer within" << config_.timeoutSeconds << "s:" << stationlog::Redact(text);
        DbError error(NoAnswerText(config_.timeoutSeconds, text), DbFault::NoAnswer);
        // A locked embedded file leaves its connection good, and its next statement waits for
        // the lock again; a network connection that went quiet is of no further use, and its
        // server is known not to answer.
        if (network()) {
            MarkBroken();
            noteNotAnswering(error);
        } else {
            failedInJob_ = true;
            state_->NoteAnswer(false);
        }
        return error;
    }
    const QString said = text.isEmpty() ? QStringLiteral("SQL 문 실행 실패") : text;
    switch (FaultOf(e, DriverName())) {
    case DbFault::ConnectionLost: {
        MarkBroken();
        DbError error(said, DbFault::ConnectionLost);
        // Lost at once (a server restart, a reset), it is opened again by the next statement
        // right away, which costs no wait unless the server then does not answer.
        if (network() && waited >= kLostAtOnce)
            noteNotAnswering(error);
        else {
            failedInJob_ = true;
            state_->NoteAnswer(false);
        }
        return error;
    }
    case DbFault::ReadOnly:
        // A database that cannot be written keeps its connection: reopening it changes nothing.
        qCWarning(stationlog::lcDb).noquote() << "the database cannot be written:" << stationlog::Redact(said);
        return DbError(ReadOnlyText(said), DbFault::ReadOnly);
    case DbFault::Statement:
    case DbFault::NoAnswer:
        break;
    }
    return DbError(said);
}

void TDm_Grd::StartTransaction()
{
    // A transaction lost with its connection is over once a new one starts.
    transactionLost_ = false;
    QSqlDatabase db = Database();
    CheckNoOpenResult(name_, QStringLiteral("BEGIN TRANSACTION"));
    ++StatementCounts().transactions;
    WaitBound bound(StatementWaitLimit());
    bool started = false;
    QSqlError error;
    if (config_.driver == u"sqlite") {
        // The embedded file's write lock is taken at the start, waiting up to the busy timeout
        // for another program's write to end. Taken later, after the transaction's first read,
        // SQLite would give up at once rather than wait (two readers never wait on each other).
        QSqlQuery begin(db);
        started = begin.exec(QStringLiteral("begin immediate"));
        error = begin.lastError();
    } else {
        started = db.transaction();
        error = connectionError(db);
    }
    const bool expired = bound.finish();
    if (!started)
        throw Failure(error, expired, bound.waited());
    inTransaction_ = true;
    if (expired)
        MarkBroken();  // started only just: the deadline shut the connection down
    else
        NoteAnswered();
}

void TDm_Grd::Commit()
{
    if (transactionLost_)
        throw connectionLost();
    QSqlDatabase db = Database();
    CheckNoOpenResult(name_, QStringLiteral("COMMIT"));
    ++StatementCounts().transactions;
    WaitBound bound(StatementWaitLimit());
    const bool committed = db.commit();
    const bool expired = bound.finish();
    if (!committed)
        throw Failure(connectionError(db), expired, bound.waited());
    inTransaction_ = false;
    if (expired)
        MarkBroken();  // committed only just: the deadline shut the connection down
    else
        NoteAnswered();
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
                WaitBound bound(StatementWaitLimit());
                const bool rolledBack = db.rollback();
                const bool expired = bound.finish();
                const QSqlError e = connectionError(db);
                const bool network = config_.driver != u"sqlite";
                if ((network && (expired || (!rolledBack && IsNoAnswer(e))))
                    || (!rolledBack && FaultOf(e, db.driverName()) == DbFault::ConnectionLost))
                    broken_ = true;
            }
        }
    } catch (...) {
    }
    inTransaction_ = false;
    transactionLost_ = false;
}
