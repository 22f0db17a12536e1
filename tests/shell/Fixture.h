#pragma once
// A demo day in a fresh SQLite file, connected as the station's "auc" connection.
#include "db/DemoData.h"
#include "db/Dm_F.h"
#include "config/InstallConfig.h"
#include "db/RunValues.h"

#include <QDate>
#include <QTemporaryDir>
#include <memory>

struct DemoFixture {
    QTemporaryDir dir;
    QString dbPath;
    std::unique_ptr<TDm_Grd> dm;

    explicit DemoFixture(const QDate& day = QDate(2024, 5, 1))
    {
        dbPath = dir.filePath(QStringLiteral("auction.db"));
        demo::MakeDatabase(dbPath, day);
        connect(dbPath);
    }
    // The station's connection to a SQLite file (which need not exist or be a database).
    void connect(const QString& path)
    {
        Dm_Grd = nullptr;
        dm.reset();
        InstallConfig c;
        c.driver = QStringLiteral("sqlite");
        c.database = path;
        dm = std::make_unique<TDm_Grd>(c);
        Dm_Grd = dm.get();
        ResetRunValues();
    }
    void connect(const InstallConfig& c)
    {
        Dm_Grd = nullptr;
        dm.reset();
        dm = std::make_unique<TDm_Grd>(c);
        Dm_Grd = dm.get();
        ResetRunValues();
    }
    ~DemoFixture()
    {
        Dm_Grd = nullptr;
        dm.reset();
        ResetRunValues();
    }
};
