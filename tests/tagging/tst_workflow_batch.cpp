// The register command of both screens online, as one batch with its questions as guards,
// against the same command by its statements (the questions one by one through the day's
// source, the registration, the reads after it): the same boxes in the same order with the
// same answers, the same rows written and the same screen afterwards, case by case on the same
// fixture; and on PostgreSQL the round trips the command costs, counted on the wire by a relay
// in front of the server. Runs on the embedded database, on PostgreSQL through QODBC and QPSQL.
#include "db/Journal.h"
#include "db/RunValues.h"
#include "tagging/Workflow.h"
#include "tests/common/ScriptedMessages.h"
#include "tests/registry/RegDb.h"
#include "tools/relay/Relay.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

using registry::Species;
using tagging::CattleWorkflow;
using tagging::PigWorkflow;
using tagging::Workflow;

namespace {

// The fixture's fixed values. The day is in ISO form because it is both stored in the rows and
// parsed back with Qt::ISODate. kNew is the tag the cases register, kNew2 the right half when both
// are bound, and kOld the tag another station has put on carcass 3/11.
const QString kDay = QStringLiteral("2024-03-15");
const QString kNew = QStringLiteral("NEW00000001");
const QString kNew2 = QStringLiteral("NEW00000002");
const QString kOld = QStringLiteral("OLD00000001");
// The two questions differ by one word and must not be swapped: this one is asked about a carcass
// that already has a tag, the next about a tag that is already in use. kRegisterError ends in a
// space because the database's own text follows it; it is matched as a beginning and cut off at
// its length in run().
const QString kAlreadyBound = QStringLiteral("태그정보에 등록되어 있습니다. 작업을 계속 하시겠습니까?");
const QString kTagAlreadyBound = QStringLiteral("태그정보에 자료가 등록되어 있습니다. 작업을 계속 하시겠습니까?");
const QString kRegisterError = QStringLiteral("자료등록 오류입니다! 확인하세요 ");

// The species code as the tables hold it. It appears as the fourth field of an auctag row, so the
// pig's expected rows read "2024-03-15 2 3 11" and the cattle's "2024-03-15 1 3 11".
QString an(bool pig)
{
    return pig ? QStringLiteral("2") : QStringLiteral("1");
}

// The day: receive number 3 with carcasses 11 and 12, receive number 4 with carcass 20 (the
// "last" fixture: carcass 11 alone), with skin types, breeds and sexes and their names.
void load(RegDb& db, bool pig, bool last)
{
    auto meat = [&](int rv, int mt, const char* donpi, const char* kind, const char* sex) {
        Meat m;
        m.rv = rv;
        m.mt = mt;
        m.donpi = QString::fromLatin1(donpi);
        m.kind = QString::fromLatin1(kind);
        m.sex = QString::fromLatin1(sex);
        db.add(m, an(pig), kDay);
    };
    meat(3, 11, "1", "11", "1");
    // Without these two, nothing is left to move on to once 3/11 is registered, which is what the
    // "last" cases are about.
    if (!last) {
        meat(3, 12, "2", "12", "2");
        meat(4, 20, "1", "11", "2");
    }
    // Group 18 names the values given to meat() as kind and group 12 those given as sex, so the
    // codes here must cover the ones used above or the names on the cattle screen have nothing to
    // come from.
    db.addCommon(QStringLiteral("18"), QStringLiteral("11"), QStringLiteral("한우"));
    db.addCommon(QStringLiteral("18"), QStringLiteral("12"), QStringLiteral("육우"));
    db.addCommon(QStringLiteral("12"), QStringLiteral("1"), QStringLiteral("암"));
    db.addCommon(QStringLiteral("12"), QStringLiteral("2"), QStringLiteral("수"));
}

// Another station's binding of the day.
void bind(RegDb& db, bool pig, const QString& tag, int rv, int mt, const QString& lr = QStringLiteral("1"))
{
    Tag t;
    t.tag = tag;
    t.ymd = kDay;
    t.rv = rv;
    t.mt = mt;
    // "1" is the left half for cattle, and the pig rows carry it too; "2" is the right half. With
    // the default argument a binding therefore takes the left half of a cattle carcass and leaves
    // the right one free.
    t.lr = lr;
    db.add(t, an(pig));
}

// One box of a case: a question answered yes ("Q+"), no ("Q-"), or a message ("M"; "M~" by
// its beginning); "Q+!" also binds the carcass shown to another station while it is open.
struct Box {
    // Read by its beginning and its end: "Q+!" starts with "Q+", so it is answered yes, and ends
    // in "!", so the other station's binding is added. A new kind must keep to that pattern or
    // run() takes it for a plain message.
    QString kind;
    QString text;
};

// The surroundings of a workflow, with a fixed station code and day and nothing to paint. The
// server member is the one difference between the two roads, so any difference in their results
// comes from how the questions are asked.
tagging::Env env(bool byStatements)
{
    tagging::Env e;
    e.onlineCode = [] { return QStringLiteral("101"); };
    e.date = [] { return kDay; };
    e.paint = [] {};
    // A source of the day's answers of its own: the questions go one by one.
    if (byStatements)
        e.server = std::make_shared<tagging::ServerDay>();
    return e;
}

// Brings a screen to the state an operator finds it in. Reset fixes the day, OpenDay then opens
// that day, and the counts are refreshed last. Tests that need another Env or a scripted message
// in between repeat these steps themselves.
template <typename W>
std::unique_ptr<W> open(bool byStatements)
{
    auto w = std::make_unique<W>(env(byStatements));
    w->Reset(QDate::fromString(kDay, Qt::ISODate));
    w->OpenDay();
    w->CountRefresh();
    return w;
}

// The colour goes in as hexadecimal next to the word, so two screens with the same word in
// different colours still compare as different.
QString status(const tagging::Status& s)
{
    return s.word + "/" + QString::number(s.colour, 16);
}

// What the screen shows.
QString screen(const Workflow& w)
{
    const tagging::Panels& p = w.P;
    // Everything goes into one string, so that a comparison covers the whole screen at once and a
    // failure prints both states in full.
    QString t = QStringLiteral("at %1/%2 status %3 %4 %5 receive %6-%7 log [%8]")
                    .arg(p.receiveNo, p.carcassNo, status(p.status), p.registered, p.waiting, p.receiveMin,
                         p.receiveMax, w.LogText);
    // The workflow's own numbers are added to the panel texts, so a screen that looks right over a
    // wrong internal position is caught as well.
    t += QStringLiteral(" state %1/%2 counts %3 %4").arg(w.ReceiveNo).arg(w.CarcassNo).arg(w.TotalCount).arg(w.InputCount);
    // The species is found from the object itself. Whatever is not a PigWorkflow is cast to
    // CattleWorkflow without a check, so a third kind of workflow would need its own branch here.
    if (const auto* pig = dynamic_cast<const PigWorkflow*>(&w)) {
        t += QStringLiteral(" skin %1 tag [%2] carcasses %3-%4 (%5-%6)")
                 .arg(p.skin, p.tag, p.carcassMin, p.carcassMax)
                 .arg(pig->MinCarcassNo)
                 .arg(pig->MaxCarcassNo);
    } else {
        const auto& cattle = static_cast<const CattleWorkflow&>(w);
        // Nine texts fill %1 to %9 in one call and the two codes take the remaining %10 and %11 in
        // the second. The tags are shown twice: as the panels have them and as the workflow holds
        // them.
        t += QStringLiteral(" side %1 %2 left %3 tags [%4|%5] [%6|%7] breed %8 %9 %10 %11")
                 .arg(registry::LrGb(cattle.Side), status(p.side), status(p.leftStatus), p.leftTag, p.rightTag,
                      cattle.LeftTag, cattle.RightTag, p.breed, p.sex)
                 .arg(cattle.BreedCode, cattle.SexCode);
    }
    return t;
}

}  // namespace

// The boxes travel through QTest's data table as QList<Box>, which needs Box known to the
// meta-type system. The macro has to stand at global scope, after the type is complete.
Q_DECLARE_METATYPE(Box)

class TestWorkflowBatch : public QObject {
    Q_OBJECT

    // One case on a fresh database by one road: what the operator was told (VERIFY_MESSAGES
    // holds it to the case's boxes), the rows of both tables (the times aside) and the screen.
    QStringList run(bool pig, const QString& fixture, const QList<Box>& boxes, bool byStatements)
    {
        // Each road gets its own database, so the second run cannot see rows the first one wrote.
        RegDb db;
        load(db, pig, fixture.contains(u"last"));
        // Run values and login are globals that would carry over from the case before. The reset
        // comes first so that the login set after it stands.
        ResetRunValues();
        LoginOk = true;
        LoginUserId = QStringLiteral("0042");
        LoginUserName = QStringLiteral("김영희");
        // The new tag is put on 3/12, not on 3/11, before the screen opens: the carcass shown
        // stays free and only the tag question can fire.
        if (fixture.contains(u"tag bound"))
            bind(db, pig, kNew, 3, 12);
        // Declared before the workflow, so it is destroyed after it and outlives every box the
        // workflow may raise.
        ScriptedMessages msgs;
        std::unique_ptr<Workflow> w;
        if (pig)
            w = open<PigWorkflow>(byStatements);
        else
            w = open<CattleWorkflow>(byStatements);
        QStringList t;
        // Taken before the other station binds anything, so the later "shown" line can be told
        // apart from a difference that was there from the opening.
        t << QStringLiteral("opened: ") + screen(*w);
        // Bound by another station after the screen moved to the carcass.
        if (fixture.contains(u"carcass bound") || fixture.contains(u"bound since"))
            bind(db, pig, kOld, 3, 11);
        // The operator keys the carcass in: a deliberate re-registration.
        if (fixture.contains(u"keyed")) {
            // Keying 1 and 1 enters carcass 11, the one the screen already shows. The number does
            // not change, but the workflow now knows it was entered by hand: with the same binding
            // in place, the "keyed" cases expect a question or a repair and the "bound since"
            // cases a refusal.
            if (pig) {
                auto* p = static_cast<PigWorkflow*>(w.get());
                p->EmptyEntry(tagging::KeypadTarget::CarcassNo);
                p->Digit(QStringLiteral("1"));
                p->Digit(QStringLiteral("1"));
            } else {
                auto* c = static_cast<CattleWorkflow*>(w.get());
                c->SelectEntry(tagging::KeypadTarget::CarcassNo);
                c->Digit(QStringLiteral("1"));
                c->Digit(QStringLiteral("1"));
            }
        }
        // Taking the audit table away makes the registration fail in the middle. It happens only
        // after the opening, so the screen itself comes up normally.
        if (fixture == u"audit fails")
            db.renameTable(QStringLiteral("auclogtag"), QStringLiteral("auclogtag_off"));
        // The whole script is laid down before Register is called, because the boxes open inside
        // that call. Their order in the list is the order they must appear in.
        for (const Box& b : boxes) {
            if (b.kind.startsWith(u'Q')) {
                MessageScript& e = msgs.expectQuestion(b.text, b.kind.startsWith(u"Q+"), QStringLiteral("작업선택"));
                // The binding is made from inside the open question, between the first check and
                // the write. The lambda holds db and pig by reference; both live until run()
                // returns.
                if (b.kind.endsWith(u'!'))
                    e.whileOpen([&] { bind(db, pig, kOld, 3, 11); });
            } else {
                msgs.expectMessage(b.text, QString(), b.kind == u"M~");
            }
        }
        if (pig) {
            w->P.tag = kNew;
            w->Register();
        } else {
            auto* c = static_cast<CattleWorkflow*>(w.get());
            // "free right" and "last right" fill the right field alone, while the other cattle
            // cases fill the left.
            if (fixture.contains(u"right"))
                c->P.rightTag = kNew;
            else
                c->P.leftTag = kNew;
            // Both fields are filled before the first Register. That call is expected to take the
            // left half, and the second call below the right one.
            if (fixture.contains(u"both halves"))
                c->P.rightTag = kNew2;
            c->Register();
            if (fixture.contains(u"both halves")) {
                // The state between the halves is recorded too, so the roads must agree after each
                // registration and not only at the end.
                t << QStringLiteral("left half: ") + screen(*w);
                c->Register();
            }
        }
        // A check macro that returns without a value cannot stand in a function returning a list,
        // so it runs in a lambda of its own. A failure does not stop run(); callers look at
        // QTest::currentTestFailed() after it.
        [&] { VERIFY_MESSAGES(msgs); }();
        // The table gets its name back before the rows are collected below.
        if (fixture == u"audit fails")
            db.renameTable(QStringLiteral("auclogtag_off"), QStringLiteral("auclogtag"));
        // A database's error text is the road's own (the statement that failed): the message
        // is compared by its beginning and by the table it names.
        QStringList told;
        for (const QString& m : msgs.seen()) {
            // A message without the error text has index -1 and is kept whole. Otherwise what
            // follows the fixed beginning is dropped and replaced by a flag telling whether the
            // audit table was named, so the roads may differ in wording but not in which table
            // failed.
            const qsizetype at = m.indexOf(kRegisterError);
            told << (at < 0 ? m
                            : m.left(at + kRegisterError.size())
                                  + QStringLiteral("[names auclogtag: %1]").arg(m.contains(u"auclogtag")));
        }
        t << QStringLiteral("told: ") + told.join(QStringLiteral(" / "));
        t << QStringLiteral("shown: ") + screen(*w);
        // An open transaction left behind by a refused or failed registration would show here; the
        // test demands 0.
        t << QStringLiteral("in transaction %1").arg(db.dm().InTransaction());
        // Each row becomes an element of its own, which lets the test look for an expected row by
        // exact match.
        t << db.tagRows() << db.logRows();
        return t;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so without a cluster no case is reported
        // as failed.
        if (ClusterMissing())
            QSKIP(NoClusterText);
        RegDb::InitProcess();
    }
    void cleanupTestCase() { RegDb::CleanupProcess(); }

    void sameAsByStatements_data()
    {
        QTest::addColumn<bool>("pig");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QList<Box>>("boxes");
        QTest::addColumn<QString>("written");  // a row of auctag the case must leave ("" none of the new tag)

        // The boxes the rows below are put together from. yes and no answer the carcass question,
        // tagYes and tagNo the tag question.
        const Box yes{QStringLiteral("Q+"), kAlreadyBound};
        const Box no{QStringLiteral("Q-"), kAlreadyBound};
        const Box tagYes{QStringLiteral("Q+"), kTagAlreadyBound};
        const Box tagNo{QStringLiteral("Q-"), kTagAlreadyBound};
        // The tag question is answered yes, but 3/11 is taken while it is open, so the "taken"
        // message must follow it.
        const Box tagYesRace{QStringLiteral("Q+!"), kTagAlreadyBound};
        const Box taken{QStringLiteral("M"), Workflow::TakenElsewhereText(3, 11)};
        const Box failed{QStringLiteral("M~"), kRegisterError};
        // Fields in order: station code as env() gives it, tag, day, species, receive number,
        // carcass number, half. A pig's row ends in half 1 like a cattle left half.
        const QString pigNew = QStringLiteral("101 NEW00000001 2024-03-15 2 3 11 1");
        const QString cowLeft = QStringLiteral("101 NEW00000001 2024-03-15 1 3 11 1");
        const QString cowRight = QStringLiteral("101 NEW00000001 2024-03-15 1 3 11 2");

        QTest::newRow("pig: free") << true << "free" << QList<Box>{} << pigNew;
        QTest::newRow("pig: the last carcass") << true << "last" << QList<Box>{} << pigNew;
        QTest::newRow("pig: carcass bound, keyed in, yes") << true << "carcass bound keyed" << QList<Box>{yes} << pigNew;
        QTest::newRow("pig: carcass bound, keyed in, no") << true << "carcass bound keyed" << QList<Box>{no} << "";
        QTest::newRow("pig: tag bound, yes") << true << "tag bound" << QList<Box>{tagYes} << pigNew;
        QTest::newRow("pig: tag bound, no") << true << "tag bound" << QList<Box>{tagNo} << "";
        // With both bound, the carcass question comes first and the tag question second.
        QTest::newRow("pig: both, yes and yes") << true << "carcass bound tag bound keyed" << QList<Box>{yes, tagYes}
                                               << pigNew;
        QTest::newRow("pig: both, yes and no") << true << "carcass bound tag bound keyed" << QList<Box>{yes, tagNo}
                                              << "";
        // Only one box is scripted although the tag is bound as well: after a no, the second
        // question must not appear.
        QTest::newRow("pig: both, no asks nothing more") << true << "carcass bound tag bound keyed" << QList<Box>{no}
                                                        << "";
        // Same binding as "carcass bound", but nothing was keyed in. The operator never chose this
        // carcass again, so there is no question, only the refusal, and no row.
        QTest::newRow("pig: bound since the screen moved to it") << true << "bound since" << QList<Box>{taken} << "";
        // A yes to the tag question does not cover the carcass: its guard has to hold again when
        // the row is written, and here it no longer does.
        QTest::newRow("pig: bound while the tag question is open")
            << true << "tag bound" << QList<Box>{tagYesRace, taken} << "";
        // The empty last column says the tag row must be gone too: a binding may not stay without
        // its audit row.
        QTest::newRow("pig: the audit row fails") << true << "audit fails" << QList<Box>{failed} << "";

        QTest::newRow("cattle: the left half") << false << "free" << QList<Box>{} << cowLeft;
        QTest::newRow("cattle: the right half moves on") << false << "free right" << QList<Box>{} << cowRight;
        // Only the left row is named here; the right one, with kNew2, is held by comparing all
        // rows of the two roads.
        QTest::newRow("cattle: both halves of a carcass") << false << "both halves" << QList<Box>{} << cowLeft;
        QTest::newRow("cattle: the right half of the last carcass") << false << "last right" << QList<Box>{}
                                                                    << cowRight;
        QTest::newRow("cattle: tag bound, yes") << false << "tag bound" << QList<Box>{tagYes} << cowLeft;
        QTest::newRow("cattle: tag bound, no") << false << "tag bound" << QList<Box>{tagNo} << "";
        // Unlike the pig, a bound cattle half that is keyed in is replaced without a question, so
        // no box is scripted and the new left row is expected.
        QTest::newRow("cattle: half bound, keyed in: repaired") << false << "carcass bound keyed" << QList<Box>{}
                                                                << cowLeft;
        // The repair skips the carcass question only; a tag in use is still asked about.
        QTest::newRow("cattle: half bound, keyed in, tag bound, yes")
            << false << "carcass bound keyed tag bound" << QList<Box>{tagYes} << cowLeft;
        QTest::newRow("cattle: bound since the screen moved to it") << false << "bound since" << QList<Box>{taken}
                                                                    << "";
        QTest::newRow("cattle: bound while the tag question is open")
            << false << "tag bound" << QList<Box>{tagYesRace, taken} << "";
        QTest::newRow("cattle: the audit row fails") << false << "audit fails" << QList<Box>{failed} << "";
    }
    void sameAsByStatements()
    {
        QFETCH(bool, pig);
        QFETCH(QString, fixture);
        QFETCH(QList<Box>, boxes);
        QFETCH(QString, written);

        // The road by statements runs first and serves as the reference. It is checked against the
        // expected row on its own, so two roads that are wrong in the same way do not pass.
        const QStringList byStatements = run(pig, fixture, boxes, true);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(byStatements.contains(QStringLiteral("in transaction 0")), qPrintable(byStatements.join('\n')));
        if (written.isEmpty()) {
            // Searches for the new tag on 3/11 only, for the pig " NEW00000001 2024-03-15 2 3 11".
            // In the "tag bound" cases the same tag rightly stays on 3/12, and that row does not
            // match.
            QVERIFY2(!byStatements.join('\n').contains(QStringLiteral(" NEW00000001 2024-03-15 ") + an(pig) + " 3 11"),
                     qPrintable(byStatements.join('\n')));
        } else {
            QVERIFY2(byStatements.contains(written), qPrintable(byStatements.join('\n')));
        }

        const QStringList batch = run(pig, fixture, boxes, false);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(batch, byStatements);
    }

    // The screen's opening in one read shows what the opening question by question shows, the
    // messages of a day done or without a shipment included.
    void openingSameAsByStatements_data()
    {
        QTest::addColumn<bool>("pig");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("message");
        // Both texts are compared in full with what the program shows, so they must be changed
        // here and there together.
        const QString done = QStringLiteral("마지막 접수번호까지 작업이 완료되었습니!");
        const QString none = QStringLiteral("출하자료가 없습니다! 확인하십시요!");
        for (bool pig : {true, false}) {
            const char* sp = pig ? "pig" : "cattle";
            QTest::addRow("%s: nothing bound", sp) << pig << "free" << QString();
            QTest::addRow("%s: the first carcass bound", sp) << pig << "first bound" << QString();
            QTest::addRow("%s: every carcass bound", sp) << pig << "all bound" << done;
            QTest::addRow("%s: no shipment", sp) << pig << "empty" << none;
        }
    }
    void openingSameAsByStatements()
    {
        QFETCH(bool, pig);
        QFETCH(QString, fixture);
        QFETCH(QString, message);
        // One opening on a fresh database, giving the screen afterwards. The caller checks for a
        // failure itself, since the lambda returns a string either way.
        auto opened = [&](bool byStatements) {
            RegDb db;
            if (fixture != u"empty")
                load(db, pig, false);
            if (fixture == u"first bound" || fixture == u"all bound")
                bind(db, pig, kOld, 3, 11);
            if (fixture == u"all bound") {
                // With 3/11 bound above, these two complete the three carcasses load() creates;
                // adding a carcass there means adding a binding here.
                bind(db, pig, QStringLiteral("OLD00000002"), 3, 12);
                bind(db, pig, QStringLiteral("OLD00000003"), 4, 20);
            }
            // The message is scripted before the workflow is opened, because here it is the
            // opening that raises it.
            ScriptedMessages msgs;
            if (!message.isEmpty())
                msgs.expectMessage(message);
            std::unique_ptr<Workflow> w;
            if (pig)
                w = open<PigWorkflow>(byStatements);
            else
                w = open<CattleWorkflow>(byStatements);
            [&] { VERIFY_MESSAGES(msgs); }();
            return screen(*w);
        };
        const QString byStatements = opened(true);
        if (QTest::currentTestFailed())
            return;
        // An anchor for the comparison: with 3/11 bound, the screen must stand on 3/12 and not
        // merely on the same place by both roads.
        if (fixture == u"first bound")
            QVERIFY2(byStatements.startsWith(QStringLiteral("at 3/12 ")), qPrintable(byStatements));
        QCOMPARE(opened(false), byStatements);
    }

    // The server stops answering as the registration goes (the market chose the journal): the
    // questions not asked yet are asked of the day's copy and the registration is journaled,
    // as the command by its statements does when the server stops answering at its checks.
    void serverGoneAtTheRegistration_data()
    {
        QTest::addColumn<bool>("pig");
        QTest::addColumn<bool>("tagBound");
        // With no tag bound there is no question to answer. The free cases still say true, because
        // the column also decides whether one journaled entry is expected.
        QTest::addColumn<bool>("yes");
        for (bool pig : {true, false}) {
            const char* sp = pig ? "pig" : "cattle";
            QTest::addRow("%s: free", sp) << pig << false << true;
            QTest::addRow("%s: tag bound in the copy, yes", sp) << pig << true << true;
            QTest::addRow("%s: tag bound in the copy, no", sp) << pig << true << false;
        }
    }
    void serverGoneAtTheRegistration()
    {
        QFETCH(bool, pig);
        QFETCH(bool, tagBound);
        QFETCH(bool, yes);
        auto run = [&](bool byStatements) {
            RegDb db;
            load(db, pig, false);
            if (tagBound)
                bind(db, pig, kNew, 3, 12);
            ResetRunValues();
            LoginOk = true;
            LoginUserId = QStringLiteral("0042");
            LoginUserName = QStringLiteral("김영희");
            // Declared before the offline store and the workflow, so the directory is removed only
            // after both have let go of the journal in it. Being new for each run, it starts with
            // an empty journal.
            QTemporaryDir dir;
            auto offline = std::make_shared<tagging::Offline>(dir.filePath(QStringLiteral("journal.sqlite")));
            // Held by reference in the lambda below, so setting it later cuts a workflow that
            // already has its copy of the Env.
            bool down = false;
            tagging::Env e = env(byStatements);
            e.offline = offline;
            // While the server is down the job is not run at all and the caller gets a NoAnswer
            // fault at once, with no waiting for a real timeout.
            e.database = [&](const std::function<void()>& job) {
                if (down)
                    throw DbError(QStringLiteral("데이터베이스가 응답하지 않습니다 (10초)"), DbFault::NoAnswer);
                job();
            };
            // Must follow the assignment of e.database: the source is built from that function,
            // and before it there would be only an empty one.
            if (byStatements)  // the questions on the same road, cut with it
                e.server = std::make_shared<tagging::ServerDay>(e.database);
            // The work is passed to RunNow within the call, as no event loop runs in this test to
            // deliver a result later.
            e.background = [](std::function<void()> work, std::function<void(std::exception_ptr)> done) {
                tagging::RunNow(work, done);
            };
            std::unique_ptr<Workflow> w;
            if (pig)
                w = std::make_unique<PigWorkflow>(e);
            else
                w = std::make_unique<CattleWorkflow>(e);
            // The day is opened while the server still answers, since the questions asked after
            // the cut depend on the copy taken here.
            w->Reset(QDate::fromString(kDay, Qt::ISODate));
            w->OpenDay();
            w->CountRefresh();
            ScriptedMessages msgs;
            if (tagBound)
                msgs.expectQuestion(kTagAlreadyBound, yes, QStringLiteral("작업선택"));
            // The cut falls between the opening and Register, so the registration is the first
            // thing to meet it.
            down = true;
            if (pig)
                w->P.tag = kNew;
            else
                w->P.leftTag = kNew;
            w->Register();
            [&] { VERIFY_MESSAGES(msgs); }();
            QStringList t;
            t << QStringLiteral("offline %1: %2").arg(w->WorkingOffline()).arg(w->P.offline);
            t << QStringLiteral("shown: ") + screen(*w);
            t << QStringLiteral("waiting %1").arg(offline->Journal().Count(journal::State::Waiting));
            // There is an entry only when the registration went through; after a no the line is
            // missing on both roads. What the entry replaces and where the tag was are compared
            // too, as they come from the day's copy.
            if (const std::optional<journal::Entry> j = offline->Journal().NextWaiting())
                t << QStringLiteral("entry %1/%2:%3 %4 replaces [%5] tag was [%6]")
                         .arg(j->receiveNo)
                         .arg(j->carcassNo)
                         .arg(j->lrGb, j->tagNo, j->replaces, j->tagWas);
            down = false;
            t << db.tagRows() << db.logRows();
            return t;
        };
        const QStringList byStatements = run(true);
        if (QTest::currentTestFailed())
            return;
        // A yes must leave exactly one waiting entry and a no none at all.
        QVERIFY2(byStatements.contains(QStringLiteral("waiting %1").arg(yes ? 1 : 0)), qPrintable(byStatements.join('\n')));
        // Element 0 is the offline line. It is demanded only after a yes; after a no the two roads
        // just have to agree.
        if (yes)
            QVERIFY2(byStatements.at(0).startsWith(QStringLiteral("offline 1")), qPrintable(byStatements.join('\n')));
        QCOMPARE(run(false), byStatements);
    }

    // A station that journals keeps the registration's commit a statement of its own (psqlODBC
    // too): the same rows and reads as by statements, and what the relay counts.
    void separateCommit()
    {
        if (CurrentBackend() != Backend::Postgres || CurrentPgRoad() == PgRoad::OdbcDsn)
            QSKIP("counted through a relay in front of the PostgreSQL cluster");
        auto once = [&](registry::Road road) {
            RegDb db;
            load(db, true, false);
            // The relay adds no delay here; it serves only to count turns. It is declared before
            // the connection so that the connection is closed first.
            DelayRelay relay(quint16(qEnvironmentVariableIntValue("TAGSTATION_TEST_PG_PORT")),
                             std::chrono::microseconds(0));
            std::unique_ptr<TDm_Grd> station = db.ConnectThroughPort(QStringLiteral("auc-relay"), relay.port());
            // The registry calls work on the global connection, so it is pointed at the relayed
            // one for the measurement. It has to be put back before station is destroyed, or it
            // would be left pointing at a deleted object.
            TDm_Grd* own = Dm_Grd;
            Dm_Grd = station.get();
            registry::Registration r;
            r.binding = PigTestBinding(3, 11, kNew);
            // Both guards and both reads are switched on, so the count covers a full command and
            // not a bare insert.
            r.guardCarcass = r.guardTag = true;
            r.readNext = r.readCarcassRange = true;
            r.nextFrom = 3;
            registry::RegisterWithGuards(r, road);  // warm
            // The warm-up has written the very binding that is registered again below. Unless it
            // is removed, the guards would find both the carcass and the tag taken.
            db.exec(QStringLiteral("delete from auclogtag"));
            db.exec(QStringLiteral("delete from auctag"));
            // Read after the clean-up, so the count holds the second registration alone.
            const std::uint64_t before = relay.turns();
            const registry::RegistrationAnswer a = registry::RegisterWithGuards(r, road);
            const int turns = int(relay.turns() - before);
            Dm_Grd = own;
            QStringList t;
            t << QStringLiteral("outcome %1 [%2] reads %3 next %4/%5 counts %6 %7 range %8-%9")
                     .arg(int(a.result.outcome))
                     .arg(a.result.logText)
                     .arg(a.readsDone)
                     .arg(a.next.receiveNo)
                     .arg(a.next.carcassNo)
                     .arg(a.totalCount)
                     .arg(a.inputCount)
                     .arg(a.carcassRange.min)
                     .arg(a.carcassRange.max);
            t << db.tagRows() << db.logRows();
            return std::make_pair(t, turns);
        };
        const auto statements = once(registry::Road::Statements);
        const auto separate = once(registry::Road::SeparateCommit);
        // Holds the reference road to known values: 3/11 is inserted, the reads after it were
        // done, and the search from receive 3 gives the next free carcass, 3/12.
        QVERIFY2(statements.first.at(0).startsWith(QStringLiteral("outcome 0 [insert : 11] reads 1 next 3/12")),
                 qPrintable(statements.first.join('\n')));
        QCOMPARE(separate.first, statements.first);
        qInfo().noquote() << BackendName() << "round trips: by statements" << statements.second << "separate commit"
                          << separate.second;
        // An exact number, so one more statement sent on its own makes the test fail.
        QCOMPARE(separate.second, 5);
    }

    // The screen's opening, warm (the second on one connection), counted on the wire.
    void openingRoundTrips_data()
    {
        QTest::addColumn<bool>("pig");
        QTest::newRow("pig") << true;
        QTest::newRow("cattle") << false;
    }
    void openingRoundTrips()
    {
        QFETCH(bool, pig);
        if (CurrentBackend() != Backend::Postgres || CurrentPgRoad() == PgRoad::OdbcDsn)
            QSKIP("counted through a relay in front of the PostgreSQL cluster");
        auto count = [&](bool byStatements) {
            RegDb db;
            load(db, pig, false);
            DelayRelay relay(quint16(qEnvironmentVariableIntValue("TAGSTATION_TEST_PG_PORT")),
                             std::chrono::microseconds(0));
            std::unique_ptr<TDm_Grd> station = db.ConnectThroughPort(QStringLiteral("auc-relay"), relay.port());
            TDm_Grd* own = Dm_Grd;
            Dm_Grd = station.get();
            std::unique_ptr<Workflow> w;
            if (pig)
                w = open<PigWorkflow>(byStatements);
            else
                w = open<CattleWorkflow>(byStatements);
            // open() has already opened the day once on this connection. The second opening is the
            // one measured, and the reset stays outside the count.
            w->Reset(QDate::fromString(kDay, Qt::ISODate));
            const std::uint64_t before = relay.turns();
            w->OpenDay();
            const int turns = int(relay.turns() - before);
            Dm_Grd = own;
            return std::make_pair(screen(*w), turns);
        };
        const auto statements = count(true);
        const auto batch = count(false);
        qInfo().noquote() << BackendName() << (pig ? "pig" : "cattle") << "opening round trips: by statements"
                          << statements.second << "one read" << batch.second;
        QCOMPARE(batch.first, statements.first);
        // Fewer turns is the demand on every road; the single turn below is demanded only where
        // QPSQL is not the driver.
        QVERIFY(batch.second < statements.second);
        if (CurrentPgRoad() != PgRoad::Qpsql)
            QCOMPARE(batch.second, 1);
    }

    // The round trips of the register command with what the screen reads after it, counted on
    // the wire, warm (the statements prepared on the connection by a registration before).
    void roundTrips_data()
    {
        QTest::addColumn<bool>("pig");
        QTest::addColumn<bool>("tagBound");  // the tag question fires and is answered yes
        QTest::newRow("pig cycle") << true << false;
        QTest::newRow("pig cycle, tag bound, yes") << true << true;
        QTest::newRow("cattle carcass") << false << false;
        QTest::newRow("cattle carcass, tag bound, yes") << false << true;
    }
    void roundTrips()
    {
        QFETCH(bool, pig);
        QFETCH(bool, tagBound);
        if (CurrentBackend() != Backend::Postgres || CurrentPgRoad() == PgRoad::OdbcDsn)
            QSKIP("counted through a relay in front of the PostgreSQL cluster");
        auto count = [&](bool byStatements) {
            RegDb db;
            // Six receive numbers with one carcass each: 1/11, 2/12, 3/13 and so on to 6/16. Each
            // finished carcass therefore moves the screen to the next receive number.
            for (int rv = 1; rv <= 6; ++rv) {
                Meat m;
                m.rv = rv;
                m.mt = 10 + rv;
                m.donpi = QStringLiteral("1");
                m.kind = QStringLiteral("11");
                m.sex = QStringLiteral("1");
                db.add(m, an(pig), kDay);
            }
            db.addCommon(QStringLiteral("18"), QStringLiteral("11"), QStringLiteral("한우"));
            db.addCommon(QStringLiteral("12"), QStringLiteral("1"), QStringLiteral("암"));
            if (tagBound) {
                // Bound on carcass 1/10, which the screen passes by.
                Meat m;
                m.rv = 1;
                m.mt = 10;
                m.donpi = QStringLiteral("1");
                db.add(m, an(pig), kDay);
                // This is the tag of the measured carcass, not of the warm-up, so the one scripted
                // question falls inside the count.
                bind(db, pig, QStringLiteral("TAG00000002"), 1, 10);
            }
            DelayRelay relay(quint16(qEnvironmentVariableIntValue("TAGSTATION_TEST_PG_PORT")),
                             std::chrono::microseconds(0));
            std::unique_ptr<TDm_Grd> station = db.ConnectThroughPort(QStringLiteral("auc-relay"), relay.port());
            TDm_Grd* own = Dm_Grd;
            Dm_Grd = station.get();
            ResetRunValues();
            LoginOk = true;
            LoginUserId = QStringLiteral("0042");
            LoginUserName = QStringLiteral("김영희");
            ScriptedMessages msgs;
            if (tagBound)
                msgs.expectQuestion(kTagAlreadyBound, true, QStringLiteral("작업선택"));
            std::unique_ptr<Workflow> w;
            if (pig)
                w = open<PigWorkflow>(byStatements);
            else
                w = open<CattleWorkflow>(byStatements);
            // One carcass: the pig's tag, or the cattle's left and right halves.
            auto carcass = [&](const QString& tag, const QString& rightTag) {
                // The pig takes one Register and ignores rightTag. Cattle needs two, left before
                // right, and so costs two registrations per carcass.
                if (pig) {
                    w->P.tag = tag;
                    w->Register();
                } else {
                    w->P.leftTag = tag;
                    w->Register();
                    w->P.rightTag = rightTag;
                    w->Register();
                }
            };
            // Takes 1/11, leaves the statements prepared and moves the screen to 2/12, the carcass
            // that is measured.
            carcass(QStringLiteral("TAG00000001"), QStringLiteral("TAG00000011"));  // warm
            const QString shownBefore = w->P.receiveNo + "/" + w->P.carcassNo;
            const std::uint64_t before = relay.turns();
            carcass(QStringLiteral("TAG00000002"), QStringLiteral("TAG00000012"));
            const int turns = int(relay.turns() - before);
            Dm_Grd = own;
            const QStringList rows = db.tagRows();
            [&] { VERIFY_MESSAGES(msgs); }();
            // The carcass registered and the screen on the next one.
            const QString bound = QStringLiteral(" TAG00000002 2024-03-15 %1 2 12 1").arg(an(pig));
            // A count means nothing if the wrong thing was registered. Unless the tag is on 2/12
            // and the screen went from there to 3/13, the result is -1, which the checks for more
            // than zero below turn into a failure.
            if (!rows.join('\n').contains(bound) || shownBefore != u"2/12"
                || w->P.receiveNo + "/" + w->P.carcassNo != u"3/13")
                return -1;
            return turns;
        };
        const int statements = count(true);
        const int batch = count(false);
        qInfo().noquote() << BackendName() << (pig ? "pig" : "cattle") << (tagBound ? "(tag bound, yes)" : "")
                          << "round trips: by statements" << statements << "batch" << batch;
        QVERIFY(statements > 0);
        // Needed beside the next check: a failed run gives -1, which would pass as fewer than the
        // statements.
        QVERIFY(batch > 0);
        QVERIFY(batch < statements);
        // One batch a registration, and one more after a question answered yes.
        const int registrations = pig ? 1 : 2;
        // For example, cattle with a bound tag over ODBC costs 1 * (2 + 1) = 3, and a pig with a
        // free tag over QPSQL 5 * 1 = 5.
        const int perBatch = CurrentPgRoad() == PgRoad::Qpsql ? 5 : 1;
        // Over QPSQL with a question the cost is only bounded, at 10 for the pig and 15 for
        // cattle; everywhere else it must match exactly.
        if (CurrentPgRoad() != PgRoad::Qpsql || !tagBound)
            QCOMPARE(batch, perBatch * (registrations + (tagBound ? 1 : 0)));
        else
            QVERIFY(batch <= perBatch * (registrations + 1));
    }
};

int main(int argc, char** argv)
{
    // The backend arguments are taken out before Qt sees the command line, and QTest gets the list
    // that comes back instead of argv.
    const QStringList args = TakeBackendArgs(argc, argv);
    QCoreApplication app(argc, argv);
    TestWorkflowBatch t;
    return QTest::qExec(&t, args);
}

#include "tst_workflow_batch.moc"
