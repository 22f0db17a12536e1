/*
 * Gives a test its own registry database and a connection to it, and lets the test control the
 * database's clock. The backend and the road are process-wide state and must be chosen before
 * InitProcess, which on PostgreSQL opens an admin connection and draws a schema name. The RegDb
 * constructor builds the tables and puts its connection in Dm_Grd; the destructor puts the
 * previous one back. Helpers insert fixture rows and read tables back as sorted text, and
 * RaceAgainstStationA makes two connections meet on a lock. CleanupProcess runs last and drops the
 * schema.
 */
#include "tests/registry/RegDb.h"

#include "config/Errors.h"
#include "db/Schema.h"
#include "db/Sql.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <stdexcept>

#include <sqlite3.h>

namespace {

Backend backend = Backend::Sqlite;
PgRoad pgRoad = PgRoad::OdbcString;
const QString kAdmin = QStringLiteral("regadmin");
// Empty until InitProcess or JoinSchema sets it. It is pasted unquoted into SQL, so it must be a
// plain lower-case identifier.
QString pgSchema;  // this process's schema on the cluster

QString pgSchemaFile()
{
    return QStringLiteral(TAGSTATION_PG_SCHEMA_FILE);
}

QStringList pgStatements()
{
    QFile f(pgSchemaFile());
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + pgSchemaFile().toStdString());
    return schema::SplitStatements(QString::fromUtf8(f.readAll()));
}

// Finds the schema file's own getdate() so that useRealClock restores exactly what the
// installation defines, not a second copy kept here.
QString pgRealClockStatement()
{
    for (const QString& s : pgStatements())
        if (s.startsWith(QStringLiteral("create or replace function getdate"), Qt::CaseInsensitive))
            return s;
    throw std::runtime_error("the PostgreSQL schema has no getdate()");
}

void run(QSqlDatabase db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw std::runtime_error(("statement failed: " + q.lastError().text() + " in " + sql).toStdString());
}

QSqlDatabase admin()
{
    // The false keeps Qt from opening a closed connection as a side effect; CleanupProcess relies
    // on this when it asks isOpen().
    return QSqlDatabase::database(kAdmin, false);
}

// The embedded database's clock while a test replaces it.
struct SqliteClock {
    bool ticking = false;
    // Counts reads only while the clock ticks, and starts again at 0 with each useTickingClock.
    int reads = 0;
    int failFrom = 0;
} sqliteClock;

// Stands in for getdate() inside SQLite. With failFrom 3, the first two reads give 07:01 and 07:02
// and the third and later ones fail the statement that made them.
void sqliteTestClock(sqlite3_context* ctx, int, sqlite3_value**)
{
    QDateTime t;
    if (sqliteClock.ticking) {
        const int n = ++sqliteClock.reads;
        if (sqliteClock.failFrom > 0 && n >= sqliteClock.failFrom) {
            sqlite3_result_error(ctx, "clock down", -1);
            return;
        }
        t = RegDb::Clock0().addSecs(60 * n);
    } else {
        t = QDateTime::currentDateTime();
    }
    const QByteArray text = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1();
    // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because text is destroyed
    // when this function returns.
    sqlite3_result_text(ctx, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

void installSqliteClock(QSqlDatabase db)
{
    const QVariant v = db.driver()->handle();
    // The cast below is valid only if the driver's handle really holds a sqlite3*, so the type
    // name is checked first.
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        throw std::runtime_error("no SQLite handle");
    sqlite3* handle = *static_cast<sqlite3* const*>(v.data());
    // SQLite keeps functions per connection, and the same name with the same argument count
    // replaces the earlier one. The replacement therefore holds for this handle alone.
    if (sqlite3_create_function(handle, "getdate", 0, SQLITE_UTF8, nullptr, sqliteTestClock, nullptr, nullptr)
        != SQLITE_OK)
        throw std::runtime_error("cannot replace getdate()");
}

QString cell(const QVariant& v)
{
    return v.isNull() ? QStringLiteral("-") : VariantToText(v);
}

}  // namespace

Backend CurrentBackend()
{
    return backend;
}

void SetCurrentBackend(Backend b)
{
    backend = b;
}

QString BackendName()
{
    if (backend == Backend::Sqlite)
        return QStringLiteral("sqlite");
    switch (pgRoad) {
    case PgRoad::OdbcDsn:
        return QStringLiteral("postgres (dsn=auc)");
    case PgRoad::Qpsql:
        return QStringLiteral("postgres (QPSQL)");
    default:
        return QStringLiteral("postgres");
    }
}

// Takes out each --backend with its value and keeps the order of the rest: "prog --backend
// postgres-qpsql -v2" comes back as "prog -v2". A --backend with nothing after it is passed on
// like any other argument.
QStringList TakeBackendArgs(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == u"--backend" && i + 1 < argc) {
            const QString which = QString::fromLocal8Bit(argv[++i]);
            // The prefix covers all three postgres spellings; any other value selects SQLite.
            // Plain "postgres" leaves the road as it was, OdbcString by default.
            SetCurrentBackend(which.startsWith(u"postgres") ? Backend::Postgres : Backend::Sqlite);
            if (which == u"postgres-dsn")
                SetCurrentPgRoad(PgRoad::OdbcDsn);
            else if (which == u"postgres-qpsql")
                SetCurrentPgRoad(PgRoad::Qpsql);
            continue;
        }
        args << a;
    }
    return args;
}

PgRoad CurrentPgRoad()
{
    return pgRoad;
}

void SetCurrentPgRoad(PgRoad r)
{
    pgRoad = r;
}

QString PgConnectionString()
{
    return qEnvironmentVariable("TAGSTATION_TEST_PG_CONN");
}

void RegDb::InitProcess()
{
    if (backend != Backend::Postgres)
        return;
    // The admin connection goes through QODBC and the connection string whichever road the tests
    // take, so that string is needed for the other roads too.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), kAdmin);
    db.setDatabaseName(PgConnectionString());
    if (!db.open())
        throw std::runtime_error(("cannot reach the test cluster: " + db.lastError().text()).toStdString());
    // Only the name is made here, such as tagreg_4711_83920; the RegDb constructor creates the
    // schema. The random part keeps a reused process id from meeting a schema left by an earlier
    // run.
    pgSchema = QStringLiteral("tagreg_%1_%2")
                   .arg(QCoreApplication::applicationPid())
                   .arg(QRandomGenerator::global()->bounded(1000000));
}

// Closes before opening, since the old session did not survive the server's restart. The search
// path belonged to that session; the next RegDb constructor sets it on the new one.
void RegDb::ReconnectAdmin()
{
    if (backend != Backend::Postgres || !QSqlDatabase::contains(kAdmin))
        return;
    QSqlDatabase db = admin();
    db.close();
    if (!db.open())
        throw std::runtime_error(("cannot reach the test cluster again: " + db.lastError().text()).toStdString());
}

void RegDb::CleanupProcess()
{
    if (backend != Backend::Postgres || !QSqlDatabase::contains(kAdmin))
        return;
    {
        // This scope ends the handle and the query before removeDatabase, which needs that no copy
        // of the connection is still in use.
        QSqlDatabase db = admin();
        if (db.isOpen()) {
            QSqlQuery q(db);
            // The result is not checked, so a failed drop does not stop the connection from being
            // closed and removed.
            q.exec(QStringLiteral("drop schema if exists %1 cascade").arg(pgSchema));
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(kAdmin);
}

namespace {

InstallConfig serverConfig()
{
    InstallConfig c;
    c.database = QStringLiteral("auction");
    switch (pgRoad) {
    case PgRoad::OdbcString:
        c.driver = QStringLiteral("odbc");
        // The whole connection string travels in dsn, which is why ServerConfigThroughPort edits
        // the port there.
        c.dsn = PgConnectionString();
        break;
    case PgRoad::OdbcDsn:
        // As a station's installation file has it: the data source by name, the login apart.
        c.driver = QStringLiteral("odbc");
        c.dsn = QStringLiteral("auc");
        c.user = qEnvironmentVariable("TAGSTATION_TEST_PG_USER");
        c.password = qEnvironmentVariable("TAGSTATION_TEST_PG_PASSWORD");
        break;
    case PgRoad::Qpsql:
        c.driver = QStringLiteral("postgres");
        c.host = QStringLiteral("127.0.0.1");
        c.port = qEnvironmentVariableIntValue("TAGSTATION_TEST_PG_PORT");
        c.user = qEnvironmentVariable("TAGSTATION_TEST_PG_USER");
        c.password = qEnvironmentVariable("TAGSTATION_TEST_PG_PASSWORD");
        break;
    }
    return c;
}

}  // namespace

InstallConfig RegDb::config() const
{
    if (backend == Backend::Sqlite) {
        InstallConfig c;
        c.driver = QStringLiteral("sqlite");
        c.database = path_;
        return c;
    }
    return serverConfig();
}

QString RegDb::Schema()
{
    return pgSchema;
}

// Call it before making connections, because SessionSetup reads the name when a connection is set
// up. CleanupProcess would drop the joined schema too, but only in a process that has opened the
// admin connection.
void RegDb::JoinSchema(const QString& schema)
{
    pgSchema = schema;
}

QStringList RegDb::SessionSetup()
{
    return {QStringLiteral("set search_path to %1").arg(pgSchema)};
}

InstallConfig RegDb::ServerConfigThroughPort(int port)
{
    InstallConfig c = serverConfig();
    if (backend != Backend::Postgres || pgRoad == PgRoad::OdbcDsn)
        throw std::runtime_error("a connection through another port needs PostgreSQL by connection string or QPSQL");
    if (pgRoad == PgRoad::Qpsql) {
        c.port = port;
    } else {
        // The leading group ties the match to the start of a key, so a longer key that merely ends
        // in Port is left alone. With port 6000, "Server=h;Port=5432;Database=d" becomes
        // "Server=h;Port=6000;Database=d"; \1 puts the semicolon back.
        static const QRegularExpression portKey(QStringLiteral("(^|;)Port=\\d+"),
                                                QRegularExpression::CaseInsensitiveOption);
        // Without this check the replacement would change nothing, and the connection would bypass
        // the relay unnoticed.
        if (!c.dsn.contains(portKey))
            throw std::runtime_error("the test cluster's connection string names no port");
        c.dsn.replace(portKey, QStringLiteral("\\1Port=%1").arg(port));
    }
    return c;
}

void RegDb::setSession(TDm_Grd& dm) const
{
    // Set again whenever the connection reopens.
    if (backend == Backend::Postgres)
        dm.SetSessionSetup(SessionSetup());
    else
        dm.SetSessionSetup({QStringLiteral("pragma synchronous = off")});  // a throwaway file: no waiting for the disk
}

void RegDb::prepareConnection(TDm_Grd& dm) const
{
    setSession(dm);
    dm.Database();
}

std::unique_ptr<TDm_Grd> RegDb::Unopened(const InstallConfig& c, const QString& connectionName) const
{
    auto dm = std::make_unique<TDm_Grd>(c, connectionName);
    setSession(*dm);
    return dm;
}

RegDb::RegDb()
{
    if (backend == Backend::Sqlite) {
        path_ = dir_.filePath(QStringLiteral("auction.db"));
        const QString name = QStringLiteral("regdb_schema");
        {
            // A short-lived connection creates the file and its tables before the station's
            // connection opens it. The inner scope releases the handle so that removeDatabase can
            // drop the name.
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            raw.setDatabaseName(path_);
            if (!raw.open())
                throw std::runtime_error("cannot create the test database");
            run(raw, QStringLiteral("pragma synchronous = off"));
            schema::CreateSqlite(raw);
            raw.close();
        }
        QSqlDatabase::removeDatabase(name);
    } else {
        QSqlDatabase db = admin();
        // The destructor leaves the schema in place, so the previous test's tables and rows are
        // removed here.
        run(db, QStringLiteral("drop schema if exists %1 cascade").arg(pgSchema));
        run(db, QStringLiteral("create schema %1").arg(pgSchema));
        // The schema file's statements run on this admin session, and any unqualified name in them
        // must land in the private schema. The clock functions created later through admin()
        // depend on it too.
        run(db, QStringLiteral("set search_path to %1").arg(pgSchema));
        for (const QString& s : pgStatements())
            run(db, s);
        // Feeds the ticking getdate(); it has to exist before useTickingClock restarts it.
        run(db, QStringLiteral("create sequence clock_ticks"));
    }
    dm_ = std::make_unique<TDm_Grd>(config());
    prepareConnection(*dm_);
    previous_ = Dm_Grd;
    Dm_Grd = dm_.get();
    // The SQLite clock is process-wide, so a ticking or failing clock from the last test is
    // switched off here.
    sqliteClock = SqliteClock();
}

RegDb::~RegDb()
{
    // Restores the previous connection only if Dm_Grd still points at this one, so a replacement
    // made by the test is left alone. It comes before the reset so that Dm_Grd does not keep a
    // destroyed connection.
    if (Dm_Grd == dm_.get())
        Dm_Grd = previous_;
    dm_.reset();
}

std::unique_ptr<TDm_Grd> RegDb::Connect(const QString& connectionName) const
{
    auto dm = std::make_unique<TDm_Grd>(config(), connectionName);
    prepareConnection(*dm);
    return dm;
}

std::unique_ptr<TDm_Grd> RegDb::ConnectThroughPort(const QString& connectionName, int port) const
{
    auto dm = std::make_unique<TDm_Grd>(ServerConfigThroughPort(port), connectionName);
    prepareConnection(*dm);
    return dm;
}

void RegDb::exec(const QString& sql, const QList<QPair<QString, QVariant>>& params)
{
    SqlQuery q(dm_->Database(), sql);
    for (const auto& [name, value] : params)
        q.bind(name, value);
    q.exec();
}

// Returns the first column of the first row, or an invalid QVariant when there is no row; further
// rows are not read.
QVariant RegDb::scalar(const QString& sql, const QList<QPair<QString, QVariant>>& params)
{
    SqlQuery q(dm_->Database(), sql);
    for (const auto& [name, value] : params)
        q.bind(name, value);
    q.exec();
    return q.next() ? q.value(0) : QVariant();
}

QStringList RegDb::rows(const QString& sql)
{
    SqlQuery q(dm_->Database(), sql);
    q.exec();
    QStringList out;
    while (q.next()) {
        QStringList cells;
        for (int i = 0; i < q.columnCount(); ++i)
            cells << cell(q.value(i));
        out << cells.join(u' ');
    }
    // Sorting makes the result independent of the order in which the database returns rows. The
    // order is that of text, so a line starting "101 10" comes before one starting "101 9".
    out.sort();
    return out;
}

// The row's own date and animal code win; speciesCode and ymd only fill in for empty ones. Unset
// donpi, kind and sex are bound as NULLs of string type, so the binding still carries a type.
void RegDb::add(const Meat& m, const QString& speciesCode, const QString& ymd)
{
    exec(QStringLiteral(
             "insert into aucmeat (online_cd, kill_ymd, animal_cd, receive_no, mt_no, io_gb, donpi, kind_cd, sex_cd) "
             "values (:oncd, :ymd, :ancd, :rvno, :mtno, :io, :donpi, :kind, :sex)"),
         {{QStringLiteral("oncd"), m.office},
          {QStringLiteral("ymd"), m.ymd.isEmpty() ? ymd : m.ymd},
          {QStringLiteral("ancd"), m.animal.isEmpty() ? speciesCode : m.animal},
          {QStringLiteral("rvno"), m.rv},
          {QStringLiteral("mtno"), m.mt},
          {QStringLiteral("io"), m.io},
          {QStringLiteral("donpi"), m.donpi.isValid() ? m.donpi : QVariant(QMetaType::fromType<QString>())},
          {QStringLiteral("kind"), m.kind.isValid() ? m.kind : QVariant(QMetaType::fromType<QString>())},
          {QStringLiteral("sex"), m.sex.isValid() ? m.sex : QVariant(QMetaType::fromType<QString>())}});
}

void RegDb::add(const Tag& t, const QString& speciesCode)
{
    const QVariant nullText(QMetaType::fromType<QString>());
    const QVariant nullInt(QMetaType::fromType<int>());
    // :mtno fills both mt_no and true_mt_no, so a fixture tag starts with the two equal, or both
    // NULL for a cleared binding.
    exec(QStringLiteral("insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, weight, "
                        "trans_gb, oper_nm, input_gb, true_mt_no) "
                        "values (:oncd, :tag, :ymd, :ancd, :rvno, :mtno, :lr, 0, '0', 'fixture', 'I', :mtno)"),
         {{QStringLiteral("oncd"), t.office},
          {QStringLiteral("tag"), t.tag},
          {QStringLiteral("ymd"), t.ymd.isValid() ? t.ymd : nullText},
          {QStringLiteral("ancd"), t.animal.isEmpty() ? speciesCode : t.animal},
          {QStringLiteral("rvno"), t.rv.isValid() ? t.rv : nullInt},
          {QStringLiteral("mtno"), t.mt.isValid() ? t.mt : nullInt},
          {QStringLiteral("lr"), t.lr}});
}

void RegDb::addCommon(const QString& mainCd, const QString& subCd, const QVariant& desc1)
{
    exec(QStringLiteral("insert into auccommon (main_cd, sub_cd, desc1) values (:m, :s, :d)"),
         {{QStringLiteral("m"), mainCd},
          {QStringLiteral("s"), subCd},
          {QStringLiteral("d"), desc1.isValid() ? desc1 : QVariant(QMetaType::fromType<QString>())}});
}

QStringList RegDb::tagRows()
{
    // PigBoundRow writes its text in this column order, so the two must change together.
    return rows(QStringLiteral("select online_cd, tag_no, kill_ymd, animal_cd, receive_no, mt_no, lr_gb from auctag"));
}

QStringList RegDb::logRows()
{
    return rows(QStringLiteral("select online_cd, tag_no, kill_ymd, mt_no, receive_no, animal_cd, lr_gb, oper_id, "
                               "input_gb, log_gb, true_mt_no, err_text from auclogtag"));
}

QDateTime RegDb::Clock0()
{
    // The PostgreSQL function in useTickingClock has the same start time written out; both must
    // agree for the backends to tick alike.
    return QDateTime(QDate(2031, 5, 6), QTime(7, 0));
}

void RegDb::useTickingClock(int failFrom)
{
    if (backend == Backend::Sqlite) {
        sqliteClock = SqliteClock{true, 0, failFrom};
        installSqliteClock(dm_->Database());
        return;
    }
    QSqlDatabase db = admin();
    // The next nextval gives 1 again, so the first read is 07:01. Sequences ignore rollback, so
    // reads in a rolled-back transaction still count, as they do with the SQLite counter.
    run(db, QStringLiteral("alter sequence clock_ticks restart"));
    // Both %1 take failFrom; with 0 the first condition is false and no read fails. The function
    // lives in the schema, so every connection working there sees the ticking clock, unlike the
    // SQLite one.
    run(db, QStringLiteral("create or replace function getdate() returns timestamp language plpgsql volatile as $$ "
                           "declare n bigint := nextval('clock_ticks'); "
                           "begin "
                           "  if %1 > 0 and n >= %1 then raise exception 'clock down'; end if; "
                           "  return timestamp '2031-05-06 07:00:00' + n * interval '1 minute'; "
                           "end $$")
                .arg(failFrom));
}

void RegDb::useRealClock()
{
    if (backend == Backend::Sqlite) {
        sqliteClock = SqliteClock();
        installSqliteClock(dm_->Database());
        return;
    }
    run(admin(), pgRealClockStatement());
}

// Accepts a real date-time value or text: "2031-05-06 07:01:00" gets a T for its blank and is
// parsed as ISO. Trimming comes first, or a trailing blank would become a T as well.
QDateTime RegDb::toTime(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime();
    return QDateTime::fromString(v.toString().trimmed().replace(u' ', u'T'), Qt::ISODateWithMs);
}

void RegDb::renameTable(const QString& from, const QString& to)
{
    run(dm_->Database(), QStringLiteral("alter table %1 rename to %2").arg(from, to));
}

bool ClusterMissing()
{
    return CurrentBackend() == Backend::Postgres && PgConnectionString().isEmpty();
}

registry::Day PigTestDay()
{
    return registry::Day{QStringLiteral("101"), kPigTestDay, registry::Species::Pig};
}

registry::Binding PigTestBinding(int rv, int mt, const QString& tag)
{
    registry::Binding b;
    b.day = PigTestDay();
    b.receiveNo = rv;
    b.carcassNo = mt;
    b.tagNo = tag;
    b.operName = QStringLiteral("김영희");
    b.operId = QStringLiteral("0042");
    return b;
}

// For tag "A12", rv 7 and mt 3 this gives "101 A12 2024-03-15 2 7 3 1".
QString PigBoundRow(const QString& tag, int rv, int mt)
{
    return QStringLiteral("101 %1 %2 2 %3 %4 1").arg(tag, kPigTestDay).arg(rv).arg(mt);
}

QString RaceAgainstStationA(RegDb& db, const std::function<void()>& a, const std::function<void()>& b)
{
    TDm_Grd* stationB = &db.dm();
    // Identifies station B's server session, so that A can look for B's waits in pg_locks. It must
    // be read over db's own connection, before A starts.
    const int backendB = VariantToInt(db.scalar(QStringLiteral("select pg_backend_pid()")));
    QSemaphore aWrote;
    std::atomic<bool> bDone{false};
    QString failure;
    // A's connection is made inside the thread because a Qt database connection may be used only
    // in the thread that created it.
    std::unique_ptr<QThread> stationA(QThread::create([&] {
        try {
            std::unique_ptr<TDm_Grd> conn = db.Connect(QStringLiteral("auc-station-a"));
            // a() works through the global Dm_Grd, so it points at A's connection while a() runs.
            // The calling thread is blocked on aWrote meanwhile and does not touch it.
            Dm_Grd = conn.get();
            conn->StartTransaction();
            a();
            // Must precede the release: once aWrote is released, b() starts and has to find its
            // own connection in Dm_Grd.
            Dm_Grd = stationB;
            aWrote.release();
            QSqlQuery q(conn->Database());
            bool waiting = false;
            // Ends the polling after 60 seconds, so that a B stuck on something other than a lock
            // does not keep A's transaction open for good.
            QDeadlineTimer hang(60000);
            while (!waiting && !bDone && !hang.hasExpired()) {
                // A lock request not yet granted for B's session means B is blocked. A polls every
                // 10 ms and keeps its transaction open until then.
                q.prepare(QStringLiteral("select count(*) from pg_locks where pid = ? and not granted"));
                q.addBindValue(backendB);
                if (q.exec() && q.next())
                    waiting = q.value(0).toInt() > 0;
                q.finish();
                if (!waiting)
                    QThread::msleep(10);
            }
            if (!waiting)
                failure = QStringLiteral("station B never waited for station A");
            // Committing releases A's locks, which lets a waiting b() go on and return.
            conn->Commit();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
            Dm_Grd = stationB;
            // Without this release, a failure before the first one would leave the calling thread
            // waiting forever. After the first one it has no effect, as nothing acquires again.
            aWrote.release();
        }
    }));
    stationA->start();
    aWrote.acquire();
    b();
    // Stops A's polling when b() finished without ever blocking.
    bDone = true;
    // The thread must have ended before failure is read, since it writes that string without a
    // lock.
    stationA->wait();
    return failure;
}
