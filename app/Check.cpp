/*
 * Runs the start-up steps one after another, prints a line for each and returns 0 or 1. Failures
 * met on the way become report lines, so one broken step does not hide the next; a step whose
 * ground is missing is reported as skipped. The loaded configuration opens the way to everything
 * else, the working folder to Setup.ini, and a valid Setup.ini to the port. Two process-wide
 * things are touched: the current directory, which stays changed, and the global Dm_Grd, which is
 * lent out for the database steps and put back afterwards.
 */
#include "app/Check.h"

#include "config/Errors.h"
#include "config/InstallConfig.h"
#include "config/Log.h"
#include "config/SetupIni.h"
#include "config/OdbcSource.h"
#include "controller/Link.h"
#include "controller/PortHolder.h"
#include "db/Dm_F.h"
#include "db/Sql.h"
#include "db/TchLib.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <optional>

namespace startup {

namespace {

// Keeps the verdict as well as printing: allOk_ starts true, failed() and skipped() clear it and
// nothing sets it again, so one bad step decides the exit status whatever follows.
class Report {
public:
    // The stream stays the caller's: it is written and flushed here, not closed.
    explicit Report(std::FILE* out) : out_(out) {}
    void ok(const QString& step, const QString& detail) { line(QStringLiteral("OK"), step, detail); }
    void failed(const QString& step, const QString& reason)
    {
        line(QStringLiteral("실패"), step, reason);
        allOk_ = false;
    }
    void skipped(const QString& step, const QString& because)
    {
        line(QStringLiteral("건너뜀"), step, because);
        allOk_ = false;
    }
    // Something the administrator should mend that does not stop the station: the check holds.
    void warning(const QString& step, const QString& what) { line(QStringLiteral("경고"), step, what); }
    // What will happen, not a fault: the check still holds.
    void note(const QString& step, const QString& what) { line(QStringLiteral("참고"), step, what); }
    bool allOk() const { return allOk_; }

private:
    void line(const QString& word, const QString& step, const QString& detail)
    {
        // One line per step: the reason's own line breaks are joined.
        QString d = detail;
        // A reason "no answer\nno password" comes out as "no answer / no password", so whoever
        // reads the output can count on one line per report.
        d.replace(u'\n', QStringLiteral(" / "));
        // The three texts go in with a single arg() call, so a "%1" inside a reason is printed as
        // it stands and not taken for a placeholder.
        const QByteArray text = QStringLiteral("%1 %2: %3\n").arg(word, step, d).toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), out_);
        // Flushed per line, so the finished steps are visible while a slow one, such as the
        // connection, is still running.
        std::fflush(out_);
    }
    std::FILE* out_;
    bool allOk_ = true;
};

// The step names as printed. The OK, failed and skipped lines of a step share one constant, so the
// step reads the same whatever its outcome.
const QString kIni = QStringLiteral("설치 파일");
const QString kWorkdir = QStringLiteral("작업 폴더");
const QString kSetup = QStringLiteral("설정 파일");
const QString kLog = QStringLiteral("로그 폴더");
const QString kDb = QStringLiteral("데이터베이스 연결");
const QString kDate = QStringLiteral("서버 시각");
const QString kTables = QStringLiteral("테이블");
const QString kWrite = QStringLiteral("데이터베이스 쓰기");
const QString kPort = QStringLiteral("포트");

// Proves the right to write by creating a file, since permission bits alone do not show a
// read-only mount or a full disk. `why` is set only when the result is false.
bool folderWritable(const QString& folder, QString* why)
{
    if (!QFileInfo(folder).isDir()) {
        *why = QStringLiteral("폴더가 없습니다: %1").arg(folder);
        return false;
    }
    // The XXXXXX is replaced by a unique ending, so two checks running together do not meet, and
    // QTemporaryFile removes the file again when `probe` goes out of scope.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".tagstation-check-XXXXXX")));
    if (!probe.open()) {
        *why = QStringLiteral("쓸 수 없습니다: %1 (%2)").arg(folder, probe.errorString());
        return false;
    }
    return true;
}

// The station writes auctag (update and insert) and auclogtag (insert). Each of those writes is
// tried inside a transaction that is always rolled back: a row of no office (-1) and no day,
// and an update that matches no row. Fails naming the table, the account and, for the
// embedded database, the file.
void checkWritable(TDm_Grd& dm, Report& r)
{
    // Names the table being tried at the moment, for the failure line below; it has to be moved on
    // before the first statement on the next table.
    QString table = QStringLiteral("auctag");
    try {
        dm.StartTransaction();
        {
            // Each query lives in its own braces, so it is destroyed before the next one starts
            // and before the rollback ends the transaction.
            SqlQuery q(QStringLiteral("update auctag set err_text = err_text where online_cd = :oncd and 1 = 0"));
            q.bindInt(QStringLiteral("oncd"), -1);
            q.exec();
        }
        {
            SqlQuery q(QStringLiteral(
                "insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, mt_no, receive_no, lr_gb, oper_dt, "
                "oper_nm, "
                "input_gb, weight, trans_dt, trans_gb, true_mt_no, err_text) "
                "values (:oncd, :tag, NULL, '2', NULL, NULL, '1', :opdt, :opnm, 'I', 0, NULL, '0', NULL, NULL)"));
            q.bindInt(QStringLiteral("oncd"), -1);
            q.bindText(QStringLiteral("tag"), QStringLiteral("CHECKWRITE"));
            q.bind(QStringLiteral("opdt"), QDateTime::currentDateTime());
            q.bindText(QStringLiteral("opnm"), QStringLiteral("--check"));
            q.exec();
        }
        // From here on a failure belongs to auclogtag.
        table = QStringLiteral("auclogtag");
        {
            SqlQuery q(QStringLiteral(
                "insert into auclogtag (online_cd, tag_no, trans_dt, kill_ymd, mt_no, receive_no, animal_cd, lr_gb, "
                "oper_id, input_gb, log_gb, true_mt_no, err_text) "
                "values (:oncd, :tag, :trsdt, NULL, NULL, NULL, '2', '1', :operid, 'I', 'I', NULL, NULL)"));
            q.bindInt(QStringLiteral("oncd"), -1);
            q.bindText(QStringLiteral("tag"), QStringLiteral("CHECKWRITE"));
            q.bind(QStringLiteral("trsdt"), QDateTime::currentDateTime());
            q.bindText(QStringLiteral("operid"), QStringLiteral("--check"));
            q.exec();
        }
        // Rolled back before the OK line is printed, because that line tells the administrator
        // that the trial writes were undone.
        dm.Rollback();
        r.ok(kWrite, QStringLiteral("auctag, auclogtag (계정 %1; 시험한 쓰기는 되돌렸습니다)").arg(dm.Account()));
    } catch (const std::exception& e) {
        // A refused statement leaves the transaction open; it is ended here too, so whatever was
        // inserted before the failure does not stay.
        dm.Rollback();
        r.failed(kWrite, QStringLiteral("%1 테이블에 쓸 수 없습니다 (계정 %2): %3")
                             .arg(table, dm.Account(), stationlog::Redact(QString::fromUtf8(e.what()))));
    }
}

}  // namespace

// A relative `iniPath` is resolved against the folder the check was started in, because the file
// is loaded before the working folder is entered. Relative paths used after that resolve against
// the working folder.
int RunCheck(const QString& iniPath, std::FILE* out)
{
    Report r(out);

    // 1. The installation file: what it holds that the station does not read, and what the
    // station takes from its defaults.
    std::optional<InstallConfig> config;
    // When Load() throws, `config` stays empty; the later steps test it to tell whether they have
    // anything to work with.
    try {
        config = InstallConfig::Load(iniPath);
        // For odbc the data source is shown, otherwise the database. The value passes through
        // Redact() because this output may be copied elsewhere.
        QString detail = QStringLiteral("%1 (데이터베이스 %2: %3)")
                             .arg(config->path, config->driver,
                                  stationlog::Redact(config->driver == u"odbc" ? config->dsn : config->database));
        if (!config->defaults.isEmpty())
            detail += QStringLiteral("; 파일에 없어 기본값: %1").arg(config->defaults.join(QStringLiteral(", ")));
        r.ok(kIni, detail);
        for (const QString& w : config->warnings)
            r.warning(kIni, w);
    } catch (const ConfigError& e) {
        r.failed(kIni, e.text());
    }
    const QString noConfig = QStringLiteral("설치 파일을 읽지 못했습니다");

    // 2. The working folder, where Setup.ini is read and written. Without the installation
    // file it is not known; one that cannot be entered leaves Setup.ini unknown too (the
    // folder the check was started in is not the station's).
    bool workdirOk = false;
    // The reason printed by later steps that need the folder; both branches that leave workdirOk
    // false fill it.
    QString noWorkdir;
    if (!config) {
        r.skipped(kWorkdir, noConfig);
        noWorkdir = noConfig;
    } else if (!config->workdir.isEmpty() && !QDir::setCurrent(config->workdir)) {
        r.failed(kWorkdir,
                 QStringLiteral("폴더로 옮길 수 없습니다: %1 (설치 파일의 [station] workdir)").arg(config->workdir));
        noWorkdir = QStringLiteral("작업 폴더로 옮기지 못했습니다");
    } else {
        // Here the current folder is the station's: either setCurrent() has moved there, or
        // workdir is empty and the starting folder serves.
        QString why;
        if (folderWritable(QDir::currentPath(), &why))
            r.ok(kWorkdir, QDir::currentPath());
        else
            r.failed(kWorkdir, why);
        workdirOk = true;  // Setup.ini is read there even when the station could not write it
    }

    // 3. Setup.ini: the four settings as whole numbers in their ranges, in windows-949.
    bool setupOk = false;
    // Stays false while the folder is unknown, so that case is reported as skipped and not
    // mistaken for a fresh installation.
    const bool setupMissing = workdirOk && !setupini::Exists();
    if (!workdirOk) {
        r.skipped(kSetup, noWorkdir);
    } else if (setupMissing) {
        // A fresh installation: the settings screen makes the file at the first start.
        r.note(kSetup, QStringLiteral("%1 이 아직 없습니다: 처음 시작하면 로그인하고 작업을 고른 뒤 환경설정 화면이 "
                                      "열리고, 저장하면 이 파일이 생깁니다")
                           .arg(setupini::Path()));
    } else
        try {
            // ReadWhatCan() hands back its problem as text; it is thrown here so that it takes the
            // same way to the failure line as a value out of range.
            const setupini::Reading reading = setupini::ReadWhatCan();
            if (!reading.problem.isEmpty())
                throw ConfigError(reading.problem);
            const setupini::Values v = setupini::Read();
            // Text that is no number becomes -1, which the range test then refuses: " 3 " gives 3,
            // "x" gives -1 and fails against 0..7. This works because every lower bound is 0 or
            // more; a setting that allowed -1 would need another default.
            auto number = [](const QString& key, const QString& text, int lo, int hi) {
                const int n = StrToIntDef(text.trimmed(), -1);
                if (n < lo || n > hi)
                    throw ConfigError(
                        QStringLiteral("%1 값이 올바르지 않습니다: '%2' (%3..%4)").arg(key, text).arg(lo).arg(hi));
                return n;
            };
            // Counted from 0 in the file but shown from 1: PORT 2 is printed as COM3.
            const int port = number(QStringLiteral("PORT"), v.port, 0, 7);
            // An index into ControllerLink::Speeds, not a rate, so the range has to be checked
            // before the table is read below.
            const int speed = number(QStringLiteral("SPEED"), v.speed, 0, 8);
            // For the office code and the lamp only the range test matters; the line below prints
            // their own text.
            number(QStringLiteral("ONLINECODE"), v.onlineCode, 0, 1000000000);
            number(QStringLiteral("LAMP"), v.lamp, 1, 1000000000);
            r.ok(kSetup, QStringLiteral("%1 (COM%2, %3 bit/s, 사무소코드 %4, 경광등 %5 ms)")
                             .arg(setupini::Path())
                             .arg(port + 1)
                             .arg(ControllerLink::Speeds[speed])
                             .arg(v.onlineCode.trimmed(), v.lamp.trimmed()));
            // Set last, so any exception above leaves the port step skipped.
            setupOk = true;
        } catch (const std::exception& e) {
            r.failed(kSetup, QString::fromUtf8(e.what()));
        }

    // 4. The log folder, when one is set.
    if (config && !config->logFolder.isEmpty()) {
        QString why;
        // Creates missing parent folders as well and succeeds when the folder is already there. A
        // folder made here remains after the check.
        if (!QDir().mkpath(config->logFolder))
            r.failed(kLog, QStringLiteral("폴더를 만들 수 없습니다: %1").arg(config->logFolder));
        else if (folderWritable(config->logFolder, &why))
            r.ok(kLog, QStringLiteral("%1 (%2일 보관)").arg(config->logFolder).arg(config->logDays));
        else
            r.failed(kLog, why);
    }

    // 5-7. The database: connection, server clock, tables.
    if (!config) {
        // Each of the four database steps still gets its own line, so the output keeps its shape.
        const QString because = QStringLiteral("설치 파일을 읽지 못했습니다");
        r.skipped(kDb, because);
        r.skipped(kDate, because);
        r.skipped(kTables, because);
        r.skipped(kWrite, because);
    } else {
        TDm_Grd dm(*config, QStringLiteral("auc-check"));
        // GetServerDate() and the queries below are given no connection, so the global is pointed
        // at this one while they run.
        TDm_Grd* const saved = Dm_Grd;
        Dm_Grd = &dm;
        bool connected = false;
        try {
            dm.Database();
            r.ok(kDb, config->driver);
            connected = true;
        } catch (const std::exception& e) {
            QString why = stationlog::Redact(QString::fromUtf8(e.what()));
            // Whether a password came from anywhere: the configuration or, for odbc, the data
            // source itself. The hint about a missing password is added only when neither has one,
            // and not for sqlite, which needs none.
            bool passwordGiven = !config->password.isEmpty();
            if (config->driver == u"odbc") {
                // Where the driver looked: the file to mend is named.
                const OdbcSource source = DescribeOdbcSource(config->dsn);
                why += QStringLiteral("\n") + source.describe();
                passwordGiven = passwordGiven || source.password;
            }
            if (!passwordGiven && config->driver != u"sqlite")
                why += QStringLiteral(
                    "\n암호가 주어지지 않았습니다 (TAGSTATION_DB_PASSWORD 가 없고 설치 파일에도 없습니다)");
            r.failed(kDb, why);
        }
        if (!connected) {
            const QString because = QStringLiteral("데이터베이스에 연결하지 못했습니다");
            r.skipped(kDate, because);
            r.skipped(kTables, because);
            r.skipped(kWrite, because);
        } else {
            try {
                r.ok(kDate, GetServerDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            } catch (const std::exception& e) {
                r.failed(kDate, QString::fromUtf8(e.what()));
            }
            // All the tables are tried even after a failure, so the line names every unreadable
            // one; only the first error text is kept, to hold the line short.
            QStringList missing;
            QString firstError;
            const QStringList tables{QStringLiteral("aucperson"), QStringLiteral("aucmeat"), QStringLiteral("auctag"),
                                     QStringLiteral("auclogtag")};
            for (const QString& t : tables) {
                try {
                    SqlQuery q(QStringLiteral("select count(*) from %1 where 1 = 0").arg(t));
                    q.exec();
                    // Reads past the single count row to the end, so an error that shows only
                    // while fetching is caught as well.
                    while (q.next()) {}
                } catch (const std::exception& e) {
                    missing << t;
                    if (firstError.isEmpty())
                        firstError = QString::fromUtf8(e.what());
                }
            }
            if (missing.isEmpty())
                r.ok(kTables, tables.join(QStringLiteral(", ")));
            else
                r.failed(
                    kTables,
                    QStringLiteral("읽을 수 없는 테이블: %1 (%2)").arg(missing.join(QStringLiteral(", ")), firstError));
            // Runs even when tables were unreadable: reading and writing are separate rights and
            // get separate lines.
            checkWritable(dm, r);
        }
        // Put back before `dm` goes out of scope; otherwise the global would point at a destroyed
        // object.
        Dm_Grd = saved;
    }

    // 8. The controller's port, as the tagging screens open it: its device comes from the
    // installation file, its name and speed from Setup.ini.
    if (!config) {
        // The conditions run from the root cause outwards, so the line gives the earliest reason.
        // A missing Setup.ini is a note and leaves the exit status alone.
        r.skipped(kPort, noConfig);
    } else if (!workdirOk) {
        r.skipped(kPort, noWorkdir);
    } else if (setupMissing) {
        r.note(kPort, QStringLiteral("포트와 속도는 환경설정 화면에서 정합니다"));
    } else if (!setupOk) {
        r.skipped(kPort, QStringLiteral("설정 파일을 읽지 못했습니다"));
    } else {
        ControllerLink link;
        QString mapped;  // the device the port's name led to
        // The assignment inside the return both records the device and passes it on; `mapped`
        // stays empty if PortChk() does not ask for one.
        link.setPortDevice([c = *config, &mapped](const QString& name) { return mapped = c.PortDevice(name); });
        QString error;
        // A failed opening may be told by this signal or by an exception; both end up in `error`.
        QObject::connect(&link, &ControllerLink::error, [&error](const QString& text) { error = text; });
        try {
            link.PortChk();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // State and device are read before Close(), which ends what they describe.
        const bool open = link.Connected();
        const QString device = link.port().device();
        // Closed before the search for a holder, so the check does not keep the port itself.
        link.Close();
        if (open)
            r.ok(kPort, QStringLiteral("%1 (%2, %3 bit/s)").arg(link.PortName(), device).arg(link.BaudRate()));
        else if (const PortHolder holder = FindPortHolder(mapped); holder.pid > 0)
            r.failed(
                kPort,
                QStringLiteral("%1 (%2) 은(는) 사용 중입니다: %3").arg(link.PortName(), mapped, holder.describe()));
        else
            r.failed(kPort, error.isEmpty() ? QStringLiteral("%1 포트를 열 수 없습니다").arg(link.PortName()) : error);
    }
    // An unreadable installation file gives one failed and seven skipped lines and the status 1; a
    // fresh installation whose other steps hold gives notes and 0.
    return r.allOk() ? 0 : 1;
}

}  // namespace startup
