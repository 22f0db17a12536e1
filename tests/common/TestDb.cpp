/*
 * Builds the throwaway SQLite database and working directory a test runs in, and puts the
 * process-wide state back afterwards. The schema is written over a short-lived connection of its
 * own; then a TDm_Grd on the same file takes the place of the global Dm_Grd, and the SQL helpers
 * go through it. The row helpers build on exec(), which throws on failure, so a broken fixture
 * cannot pass for an empty table. Both fixtures remember what they replaced and should be
 * destroyed in reverse order of creation.
 */
#include "tests/common/TestDb.h"

#include "config/SetupIni.h"
#include "db/Schema.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringEncoder>
#include <QTest>
#include <stdexcept>

namespace {
int counter = 0;
}

TestDb::TestDb()
{
    path_ = dir_.filePath(QStringLiteral("auction.db"));
    {
        // The counter gives each fixture in the process its own connection name; addDatabase()
        // with a name in use would replace that connection.
        const QString setupName = QStringLiteral("testdb_setup_%1").arg(++counter);
        {
            // The inner block ends the life of `raw` before removeDatabase() runs; Qt warns that a
            // connection is still in use while a handle to it exists.
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), setupName);
            raw.setDatabaseName(path_);
            if (!raw.open())
                throw std::runtime_error("cannot create the test database");
            schema::CreateSqlite(raw);
            raw.close();
        }
        QSqlDatabase::removeDatabase(setupName);
    }
    InstallConfig cfg;
    cfg.driver = QStringLiteral("sqlite");
    cfg.database = path_;
    dm_ = std::make_unique<TDm_Grd>(cfg);
    previous_ = Dm_Grd;
    Dm_Grd = dm_.get();
    dm_->Database();
}

TestDb::~TestDb()
{
    // Restores only if this fixture's object is still the installed one, so a replacement made by
    // someone else is not overwritten. OfflineLine swaps in its own and puts this one back before
    // its world is destroyed.
    if (Dm_Grd == dm_.get())
        Dm_Grd = previous_;
    dm_.reset();
}

QSqlDatabase TestDb::db() const
{
    return dm_->Database();
}

void TestDb::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery q(db());
    if (!q.prepare(sql))
        throw std::runtime_error(("prepare failed: " + q.lastError().text() + " in " + sql).toStdString());
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw std::runtime_error(("exec failed: " + q.lastError().text() + " in " + sql).toStdString());
}

QVariant TestDb::scalar(const QString& sql, const QVariantList& values)
{
    QSqlQuery q(db());
    if (!q.prepare(sql))
        throw std::runtime_error(("prepare failed: " + q.lastError().text()).toStdString());
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw std::runtime_error(("exec failed: " + q.lastError().text()).toStdString());
    // No row gives an invalid QVariant, which toInt() turns into 0, the same as a stored 0.
    if (!q.next())
        return QVariant();
    return q.value(0);
}

void TestDb::addMeat(int onlineCd, const QString& ymd, const QString& animalCd, int receiveNo, int mtNo,
                     const QString& ioGb, const QVariant& donpi, const QVariant& kindCd, const QVariant& sexCd)
{
    exec(QStringLiteral(
             "insert into aucmeat (online_cd, kill_ymd, animal_cd, receive_no, mt_no, io_gb, donpi, kind_cd, sex_cd) "
             "values (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
         {onlineCd, ymd, animalCd, receiveNo, mtNo, ioGb, donpi, kindCd, sexCd});
}

void TestDb::addTag(int onlineCd, const QString& tagNo, const QVariant& ymd, const QString& animalCd,
                    const QVariant& receiveNo, const QVariant& mtNo, const QString& lrGb)
{
    // mtNo is bound twice, for mt_no and true_mt_no. A null ymd, receiveNo or mtNo is stored as
    // NULL, which makes a tag bound to no carcass.
    exec(QStringLiteral("insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, weight, "
                        "trans_gb, oper_dt, oper_nm, input_gb, true_mt_no) values (?, ?, ?, ?, ?, ?, ?, 0, '0', "
                        "'2026-01-01T08:00:00', 'fixture', 'I', ?)"),
         {onlineCd, tagNo, ymd, animalCd, receiveNo, mtNo, lrGb, mtNo});
}

void TestDb::addPerson(const QString& perCd, const QString& perNm, const QString& perSec, const QString& perClass)
{
    exec(QStringLiteral("insert into aucperson (per_cd, per_nm, per_sec, per_class) values (?, ?, ?, ?)"),
         {perCd, perNm, perSec, perClass});
}

void TestDb::addCommon(const QString& mainCd, const QString& subCd, const QString& desc1)
{
    exec(QStringLiteral("insert into auccommon (main_cd, sub_cd, desc1) values (?, ?, ?)"), {mainCd, subCd, desc1});
}

TempWorkDir::TempWorkDir()
{
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
}

TempWorkDir::~TempWorkDir()
{
    // Runs before the member dir_ deletes the folder, so the process is not left standing in a
    // directory that is being removed.
    QDir::setCurrent(previous_);
}

void TempWorkDir::writeSetup(const QString& port, const QString& speed, const QString& onlineCode, const QString& lamp)
{
    const QString text = QStringLiteral("[%1]\r\nPORT=%2\r\nSPEED=%3\r\nONLINECODE=%4\r\nLAMP=%5\r\n")
                             .arg(setupini::Section, port, speed, onlineCode, lamp);
    QStringEncoder enc("windows-949");
    QFile f(dir_.filePath(QStringLiteral("Setup.ini")));
    // Opened without the Text flag, so the \r\n in the text reaches the disk unchanged instead of
    // being translated again on Windows.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write Setup.ini");
    f.write(enc.encode(text));
}

void TempWorkDir::removeSetup()
{
    // The result is ignored, so calling this without a Setup.ini does nothing.
    QFile::remove(dir_.filePath(QStringLiteral("Setup.ini")));
}
