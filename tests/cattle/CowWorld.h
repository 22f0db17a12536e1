#pragma once
// The cattle screen's test world: a fresh embedded database with one day of cattle carcasses
// and the breed and sex names, a working directory with Setup.ini (office 101, COM1, lamp
// time 0 so no timer ticks on its own), a logged-in operator, scripted message boxes, a
// counted settings screen and a fake controller port.
#include "db/RunValues.h"
#include "screens/cattle/Cow_F.h"
#include "tests/common/FakePort.h"
#include "tests/common/Frames.h"
#include "tests/common/ScreenWorld.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTest>
#include <functional>
#include <memory>

namespace cow {

inline const QString Day = QStringLiteral("2026-03-02");
constexpr int Office = 101;

// The same frame with its check byte spoiled.
inline QByteArray Damaged(QByteArray f)
{
    f[f.size() - 1] = char(f[f.size() - 1] ^ 0x01);
    return f;
}
inline QByteArray Read(const QString& tag)
{
    return Frame('c', '1', ":" + tag.toLatin1() + ":");
}
inline QByteArray Request()
{
    return Frame('b', '2');
}
// What the screen sends back.
inline QByteArray Answer(char cmd, char sub, std::uint8_t reply)
{
    return Frame(cmd, sub, QByteArray(1, char(reply)));
}
inline QByteArray Lamp(char signal)
{
    return Frame('d', '3', QByteArray(1, signal));
}

struct World : ScreenWorld<TfrmCow_F> {
    World()
        : ScreenWorld(QString::number(Office), QDateTime(QDate::fromString(Day, Qt::ISODate), QTime(7, 30)),
                      QStringLiteral("0"))
    {
        const QList<QPair<QString, QString>> breeds = {{"11", "한우"},       {"12", "육우"},       {"13", "젖소"},
                                                       {"14", "교잡우"},     {"15", "수입우"},     {"19", "기타"},
                                                       {"21", "한우(비육)"}, {"22", "육우(비육)"}, {"23", "젖소(비육)"},
                                                       {"24", "교잡(비육)"}};
        for (const auto& b : breeds)
            db.addCommon(QStringLiteral("18"), b.first, b.second);
        const QList<QPair<QString, QString>> sexes = {{"1", "암"}, {"2", "수"}, {"3", "거세"}, {"4", "프리마틴"}};
        for (const auto& s : sexes)
            db.addCommon(QStringLiteral("12"), s.first, s.second);
    }

    // A cattle carcass of the day.
    void carcass(int receiveNo, int mtNo, const QString& kind = QStringLiteral("11"),
                 const QString& sex = QStringLiteral("1"), const QString& ioGb = QStringLiteral("11"))
    {
        db.addMeat(Office, Day, QStringLiteral("1"), receiveNo, mtNo, ioGb, QVariant(), kind, sex);
    }

    TfrmCow_F& open() { return create(); }
    TfrmCow_F& openShown() { return createShown(); }

    int tagRows(const QString& where = QStringLiteral("1=1"))
    {
        return db.scalar(QStringLiteral("select count(*) from auctag where ") + where).toInt();
    }
    // "tag_no:mt_no:lr_gb" of the day's cattle bindings, by tag.
    QStringList bindings()
    {
        QStringList out;
        QSqlQuery q(db.db());
        q.exec(QStringLiteral(
                   "select tag_no, mt_no, lr_gb from auctag where kill_ymd = '%1' and animal_cd = '1' order by tag_no")
                   .arg(Day));
        while (q.next())
            out << q.value(0).toString() + ":" + q.value(1).toString() + ":" + q.value(2).toString();
        return out;
    }
};

}  // namespace cow
