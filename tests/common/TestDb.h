#pragma once
// Test fixtures: an embedded database in a temporary folder with the station's schema, made
// the station's connection (Dm_Grd); a temporary working directory with a Setup.ini; and
// small inserts for the auction tables.
#include "db/Dm_F.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

class TestDb {
public:
    // Creates a fresh SQLite database with the schema and installs it as Dm_Grd.
    TestDb();
    ~TestDb();
    TestDb(const TestDb&) = delete;
    TestDb& operator=(const TestDb&) = delete;

    QString path() const { return path_; }
    QSqlDatabase db() const;

    // Runs a statement with positional values; fails the test (QFAIL-like abort) on error.
    void exec(const QString& sql, const QVariantList& values = {});
    // The first column of the first row, or an invalid QVariant when no row.
    QVariant scalar(const QString& sql, const QVariantList& values = {});

    void addMeat(int onlineCd, const QString& ymd, const QString& animalCd, int receiveNo, int mtNo,
                 const QString& ioGb = QStringLiteral("11"), const QVariant& donpi = QStringLiteral("1"),
                 const QVariant& kindCd = QVariant(), const QVariant& sexCd = QVariant());
    void addTag(int onlineCd, const QString& tagNo, const QVariant& ymd, const QString& animalCd,
                const QVariant& receiveNo, const QVariant& mtNo, const QString& lrGb = QStringLiteral("1"));
    void addPerson(const QString& perCd, const QString& perNm, const QString& perSec,
                   const QString& perClass = QStringLiteral("1"));
    void addCommon(const QString& mainCd, const QString& subCd, const QString& desc1);

private:
    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<TDm_Grd> dm_;
    TDm_Grd* previous_ = nullptr;
};

// A temporary working directory (the process's current directory while it lives), with an
// optional Setup.ini written in windows-949.
class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    QString path() const { return dir_.path(); }
    // Writes a Setup.ini with the four keys (values as given, written as text).
    void writeSetup(const QString& port, const QString& speed, const QString& onlineCode, const QString& lamp);
    void removeSetup();

private:
    QTemporaryDir dir_;
    QString previous_;
};
