#pragma once
// The cattle screen as its tag intake sees it, for the fuzz target: the side the next read
// fills, the tags waiting for each half, the last read, the two tag fields (eleven characters
// each) and the register command. The command does what the real one does to the intake's
// world: it holds the link while it runs, takes the left field's tag if it has eleven
// characters, otherwise the right field's, empties that half, and moves on (the right half
// of the same carcass after a left half, the left half of the next carcass after a right one).
#include "Require.h"
#include "controller/CattleIntake.h"
#include "controller/Link.h"

#include <QString>
#include <QStringList>
#include <cstdlib>
#include <functional>

struct FakeCattleScreen {
    QString Side = QStringLiteral("1");
    QString LeftTag, RightTag, TagNo;
    QString leftField, rightField;  // edLTagNo, edrTagno
    QStringList registered;         // "1:" or "2:" and the tag, in order
    bool nothingWritten = false;    // the next command writes nothing (declined, failed)
    std::function<void()> whileRunning;

    static void fits(const QString& tag) { REQUIRE(tag.size() <= 11); }  // no longer than the field
    void SetLeft(const QString& t)
    {
        LeftTag = t;
        leftField = t;
    }
    void SetRight(const QString& t)
    {
        RightTag = t;
        rightField = t;
    }
    void Clear()
    {
        SetLeft(QString());
        SetRight(QString());
        Side = QStringLiteral("1");
    }

    // The screen's side of a read and of a register request, as the cattle workflow does them.
    CattleIntake::Screen Hooks(ControllerLink* link)
    {
        CattleIntake::Screen s;
        s.tagRead = [this](const QString& tag) {
            TagNo = tag;
            if (leftField.trimmed().size() == 11 && rightField.trimmed().size() == 11)
                return false;  // both halves wait: dropped
            if (tag != LeftTag && tag != RightTag) {
                if (Side == QLatin1String("1") && LeftTag.isEmpty()) {
                    fits(tag);
                    LeftTag = tag;
                    leftField = tag;
                    Side = QStringLiteral("2");
                } else if (Side != QLatin1String("1") && RightTag.isEmpty()) {
                    fits(tag);
                    RightTag = tag;
                    rightField = tag;
                    Side = QStringLiteral("1");
                }
            }
            return true;
        };
        s.registerWaitingHalf = [this, link] {
            bool taken = false;
            if (LeftTag.size() == 11) {
                Side = QStringLiteral("1");
                LeftTag.clear();
                taken = true;
            } else if (RightTag.size() == 11) {
                Side = QStringLiteral("2");
                RightTag.clear();
                taken = true;
            }
            if (taken)
                Register(link);
            TagNo.clear();
            SetLeft(QString());
            return taken;
        };
        return s;
    }

    void Register(ControllerLink* link)
    {
        const LinkHold hold(link);
        const QString left = leftField.trimmed(), right = rightField.trimmed();
        if (left.size() == 11) {
            TagNo = left;
            Side = QStringLiteral("1");
            SetLeft(QString());
        } else if (right.size() == 11) {
            TagNo = right;
            Side = QStringLiteral("2");
            SetRight(QString());
        } else {
            return;  // "입력된 태그번호를 확인하십시요!"
        }
        registered << Side + u':' + TagNo;
        if (whileRunning)
            whileRunning();
        if (!nothingWritten)
            Side = Side == QLatin1String("1") ? QStringLiteral("2") : QStringLiteral("1");
    }
};
