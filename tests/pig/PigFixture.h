#pragma once
// A pig screen on a temporary database and a fake port, with a Setup.ini in a temporary
// working directory, scripted message boxes and a counted settings screen.
#include "db/RunValues.h"
#include "screens/pig/Pig_F.h"
#include "tests/common/FakePort.h"
#include "tests/common/Frames.h"
#include "tests/common/ScreenWorld.h"

#include <QTest>
#include <functional>
#include <memory>

namespace pigtest {

inline const QString Office = QStringLiteral("101");
inline const QString Today = QStringLiteral("2026-03-02");
inline const QString Yesterday = QStringLiteral("2026-03-01");
inline const QString Tomorrow = QStringLiteral("2026-03-03");
// Timers run with this lamp time but never tick during a test: the tests tick them by hand.
inline const QString Lamp = QStringLiteral("600000");

// A tag read with the tag field ":<11 bytes>:".
inline QByteArray TagRead(const QByteArray& field)
{
    return Frame('c', '0', ':' + field + ':');
}
inline const QByteArray RegisterRequest = Frame('b', '0');

inline const QByteArray LinkCheck = QByteArray::fromHex("02613003D0");
inline const QByteArray AnswerA = QByteArray::fromHex("0261300603D6");
inline const QByteArray AnswerB = QByteArray::fromHex("0262320603D7");
inline const QByteArray AnswerC = QByteArray::fromHex("0263310603D5");
inline const QByteArray AnswerD = QByteArray::fromHex("0264330603D0");
inline const QByteArray LampOff = QByteArray::fromHex("0264333003E6");
inline const QByteArray Lamp1 = QByteArray::fromHex("0264333103E7");
inline const QByteArray Lamp2 = QByteArray::fromHex("0264333203E4");

class Fixture : public ScreenWorld<TfrmPig_F> {
public:
    Fixture() : ScreenWorld(Office, QDateTime(QDate::fromString(Today, Qt::ISODate), QTime(8, 30)), Lamp) {}

    // The day's pig shipment: receive 1 carcasses 1-3, receive 2 carcasses 4-5, receive 3
    // carcass 6 (scalded) and carcass 7 outside the day's work; one cattle carcass beside them.
    void addShipment(const QString& ymd = Today)
    {
        const int oc = Office.toInt();
        db.addMeat(oc, ymd, QStringLiteral("2"), 1, 1);
        db.addMeat(oc, ymd, QStringLiteral("2"), 1, 2);
        db.addMeat(oc, ymd, QStringLiteral("2"), 1, 3);
        db.addMeat(oc, ymd, QStringLiteral("2"), 2, 4);
        db.addMeat(oc, ymd, QStringLiteral("2"), 2, 5);
        db.addMeat(oc, ymd, QStringLiteral("2"), 3, 6, QStringLiteral("11"), QStringLiteral("2"));
        db.addMeat(oc, ymd, QStringLiteral("2"), 3, 7, QStringLiteral("32"));
        db.addMeat(oc, ymd, QStringLiteral("1"), 1, 1, QStringLiteral("11"), QVariant(), QStringLiteral("01"),
                   QStringLiteral("1"));
    }
    void bind(const QString& tag, int receiveNo, int carcassNo, const QString& ymd = Today)
    {
        db.addTag(Office.toInt(), tag, ymd, QStringLiteral("2"), receiveNo, carcassNo);
    }
    // "receive:carcass" the tag is bound to on the day, or empty.
    QString bindingOf(const QString& tag, const QString& ymd = Today)
    {
        const QVariant rv = db.scalar(
            QStringLiteral(
                "select receive_no || ':' || mt_no from auctag where online_cd = ? and tag_no = ? and kill_ymd = ?"),
            {Office.toInt(), tag, ymd});
        return rv.isValid() ? rv.toString() : QString();
    }
    // Creates the screen (creation runs in the constructor) and shows it, active, so that
    // clicks, keys and focus behave as on the station.
    TfrmPig_F& open() { return createShown(); }
};

}  // namespace pigtest
