#pragma once
// The pig screen as its tag intake sees it, for the fuzz target: the tag (TagNo and edTagNo,
// which may hold eleven characters), the status word and the register command. The command
// does what the real one does to the intake's world: it holds the link while it runs, takes
// the tag from the field, and may find that nothing was written (the tag is then forgotten).
#include "Require.h"
#include "controller/Link.h"
#include "controller/PigIntake.h"

#include <QString>
#include <QStringList>
#include <functional>

struct FakePigScreen {
    QString TagNo;
    QString status;
    QStringList registered;              // the tags the register command was run with, in order
    bool nothingWritten = false;         // the next command writes nothing (declined, failed)
    std::function<void()> whileRunning;  // what happens while the command waits

    PigIntake::Screen Hooks(PigIntake** intake, ControllerLink* link)
    {
        PigIntake::Screen s;
        s.tagNo = [this] { return TagNo; };
        s.setTagNo = [this](const QString& tag) {
            REQUIRE(tag.size() <= 11);  // no longer than the field
            TagNo = tag;
        };
        s.status = [this](const QString& word, colours::Rgb) { status = word; };
        s.registerCommand = [this, intake, link] {
            const LinkHold hold(link);
            registered << TagNo;
            if (whileRunning)
                whileRunning();
            if (nothingWritten)
                (*intake)->Recent().Forget(TagNo);
        };
        return s;
    }
};
