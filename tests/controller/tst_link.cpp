// The link on a fake port: the link watch and the lamp with timer ticks driven by hand, the
// receive handler (reading in steps, holds, nested event loops), and the loss of the line.
#include "controller/Link.h"
#include "config/Errors.h"
#include "tests/common/FakePort.h"
#include "tests/common/Frames.h"
#include "tests/common/ScriptedLinkMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const QString Timeout = QStringLiteral("컨트롤러 상태를 확인하십시요!");
const QString CannotOpen = QStringLiteral("COM1 포트를 열 수 없습니다");

const QByteArray LinkCheck = QByteArray::fromHex("02613003D0");
const QByteArray LampOff = QByteArray::fromHex("0264333003E6");
const QByteArray Lamp1 = QByteArray::fromHex("0264333103E7");
const QByteArray Lamp2 = QByteArray::fromHex("0264333203E4");

}  // namespace

class TestLink : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void answerWithinFourTicks_data();
    void answerWithinFourTicks();
    void silenceGivesOneMessageOnTheFourthTick();
    void lampStartDuringTheWatchRestartsItsCount();
    void lampOffOneTickAfterTheStart();
    void lampTimeZeroNeverTicks();
    void closedPortSendsNothing();

    void readsEverythingInSteps();
    void everyFrameOfOneReadInOrder();
    void heldBytesWaitInThePort();
    void handlerTakingAHoldKeepsTheRestOfItsRead();
    void bytesDuringAHandlerWaitForIt();
    void handlerErrorIsShownAndTheNextFrameStillHandled();

    void lineLossClosesThePort();
    void lostLineStates_data();
    void lostLineStates();
    void lostLineComesBackByItself();
    void bytesDuringAHoldAnswerTheLinkWatch_data();
    void bytesDuringAHoldAnswerTheLinkWatch();

private:
    std::unique_ptr<ScriptedLinkMessages> messages;
    std::unique_ptr<ControllerLink> link;
    FakePort* port = nullptr;
    QList<QByteArray> frames;  // frames handed to the handler
};

void TestLink::init()
{
    messages = std::make_unique<ScriptedLinkMessages>();
    port = new FakePort;
    link = std::make_unique<ControllerLink>(port);
    messages->attach(link.get());
    link->LampTime = 100000;  // timers run, but the test ticks them by hand
    QVERIFY(port->open(QStringLiteral("/dev/fake"), 9600, nullptr));
    frames.clear();
    link->setFrameHandler([this](const std::array<std::uint8_t, frame::BufferSize>& buf, int len) {
        frames << QByteArray(reinterpret_cast<const char*>(buf.data()), len);
    });
}

void TestLink::cleanup()
{
    VERIFY_MESSAGES(*messages);
    link.reset();
    messages.reset();
}

void TestLink::answerWithinFourTicks_data()
{
    QTest::addColumn<int>("ticks");
    for (int t = 0; t <= 3; ++t)
        QTest::addRow("after %d ticks", t) << t;
}

void TestLink::answerWithinFourTicks()
{
    QFETCH(int, ticks);
    link->SerialInit();
    QCOMPARE(port->writes, QList<QByteArray>{LinkCheck});
    QVERIFY(link->tmConnect.isActive());
    QCOMPARE(link->tmConnect.interval(), 100000);
    for (int i = 0; i < ticks; ++i)
        link->tmConnectTimer();
    QCOMPARE(link->StatusColour(), colours::White);
    port->inject("??");  // any bytes answer, a frame or not
    QCOMPARE(link->StatusColour(), colours::Green);
    QVERIFY(!link->tmConnect.isActive());
    QCOMPARE(link->LinkTicks, 0u);
    QVERIFY(frames.isEmpty());
}

void TestLink::silenceGivesOneMessageOnTheFourthTick()
{
    link->SetStatusColour(colours::Green);
    link->SerialInit();
    messages->expectMessage(Timeout).whileOpen([this] {
        // The watch is off before the box opens, so its ticks cannot pile up boxes.
        QVERIFY(!link->tmConnect.isActive());
        QCOMPARE(link->StatusColour(), colours::White);
    });
    for (int i = 1; i <= 3; ++i) {
        link->tmConnectTimer();
        QCOMPARE(messages->pending(), 1);
        QVERIFY(link->tmConnect.isActive());
    }
    link->tmConnectTimer();
    QCOMPARE(messages->pending(), 0);
    QCOMPARE(link->LinkTicks, 0u);
    QVERIFY(!link->tmConnect.isActive());
}

void TestLink::lampStartDuringTheWatchRestartsItsCount()
{
    link->SerialInit();
    for (int i = 0; i < 3; ++i)
        link->tmConnectTimer();
    link->LampStart('2');
    QCOMPARE(link->LinkTicks, 0u);
    for (int i = 0; i < 3; ++i)
        link->tmConnectTimer();
    QCOMPARE(messages->seen().size(), 0);
    // The lamp's own tick sets the count back as well.
    link->tmLampTimer();
    for (int i = 0; i < 3; ++i)
        link->tmConnectTimer();
    QCOMPARE(messages->seen().size(), 0);
    messages->expectMessage(Timeout);
    link->tmConnectTimer();
}

void TestLink::lampOffOneTickAfterTheStart()
{
    link->LampStart('2');
    QCOMPARE(port->writes, QList<QByteArray>{Lamp2});
    QVERIFY(link->tmLamp.isActive());
    QCOMPARE(link->tmLamp.interval(), 100000);
    const int timer = link->tmLamp.timerId();
    // A second start while it runs: the countdown goes on.
    link->LampStart('1');
    QCOMPARE(link->tmLamp.timerId(), timer);
    link->tmLampTimer();
    QCOMPARE(port->writes, (QList<QByteArray>{Lamp2, Lamp1, LampOff}));
    QVERIFY(!link->tmLamp.isActive());
    QCOMPARE(link->LinkTicks, 0u);

    // Another lamp time restarts the countdown at the new interval.
    link->LampStart('2');
    link->LampTime = 700;
    link->LampStart('2');
    QCOMPARE(link->tmLamp.interval(), 700);
}

void TestLink::lampTimeZeroNeverTicks()
{
    link->LampTime = 0;
    link->SerialInit();
    link->LampStart('2');
    QCOMPARE(port->writes, (QList<QByteArray>{LinkCheck, Lamp2}));
    QVERIFY(!link->tmConnect.isActive());
    QVERIFY(!link->tmLamp.isActive());
    // A lamp time of 0 stops a timer that ran at another lamp time.
    link->LampTime = 500;
    link->LampStart('1');
    QVERIFY(link->tmLamp.isActive());
    link->LampTime = 0;
    link->LampStart('1');
    QVERIFY(!link->tmLamp.isActive());
}

void TestLink::closedPortSendsNothing()
{
    port->close();
    link->SerialInit();
    link->LampStart('2');
    link->SendFrame('c', '1', QByteArray(1, '\x06'));
    QVERIFY(port->writes.isEmpty());
    QVERIFY(link->tmConnect.isActive());  // the watch runs all the same
}

void TestLink::readsEverythingInSteps()
{
    const QByteArray tag = Frame('c', '1', ":41012345678:");
    port->inject(QByteArray(2990, 'A') + tag + QByteArray(100, 'B') + tag);
    QCOMPARE(frames, (QList<QByteArray>{tag, tag}));
    QCOMPARE(port->bytesAvailable(), 0);
    QVERIFY(port->readSizes.size() >= 3);
    for (qint64 step : port->readSizes)
        QCOMPARE(step, 1024);
}

void TestLink::everyFrameOfOneReadInOrder()
{
    const QByteArray tag = Frame('c', '1', ":41012345678:");
    const QByteArray reg = Frame('b', '2');
    port->inject(LinkCheck + tag.left(5));
    port->inject(tag.mid(5) + reg + LinkCheck);
    QCOMPARE(frames, (QList<QByteArray>{LinkCheck, tag, reg, LinkCheck}));
}

void TestLink::heldBytesWaitInThePort()
{
    const QByteArray reg = Frame('b', '2');
    link->SerialInit();
    {
        LinkHold outer(link.get());
        {
            LinkHold inner(link.get());
            port->inject(reg);
        }
        QCoreApplication::processEvents();
        QVERIFY(frames.isEmpty());
        QCOMPARE(port->bytesAvailable(), reg.size());
        // Nothing read, but the bytes have come: they answer the link watch.
        QVERIFY(!link->tmConnect.isActive());
        QCOMPARE(link->LinkTicks, 0u);
        QCOMPARE(link->StatusColour(), colours::Green);
    }
    QVERIFY(frames.isEmpty());  // taken up from the event loop, after the releasing code
    QCoreApplication::processEvents();
    QCOMPARE(frames, QList<QByteArray>{reg});
    QCOMPARE(link->StatusColour(), colours::Green);
}

void TestLink::handlerTakingAHoldKeepsTheRestOfItsRead()
{
    const QByteArray reg = Frame('b', '2');
    const QByteArray tag = Frame('c', '1', ":41012345678:");
    link->setFrameHandler([this, reg](const std::array<std::uint8_t, frame::BufferSize>& buf, int len) {
        const QByteArray f(reinterpret_cast<const char*>(buf.data()), len);
        frames << f;
        if (f == reg)
            link->Hold();  // e.g. a register command that goes on after the handler
    });
    port->inject(reg + tag + LinkCheck);
    QCOMPARE(frames, QList<QByteArray>{reg});
    port->inject(LinkCheck);
    QCOMPARE(frames, QList<QByteArray>{reg});
    link->Release();
    QCoreApplication::processEvents();
    QCOMPARE(frames, (QList<QByteArray>{reg, tag, LinkCheck, LinkCheck}));
}

void TestLink::bytesDuringAHandlerWaitForIt()
{
    // A frame handler that opens a modal box runs a nested event loop; bytes arriving then
    // are handled after it, in order, and never inside it.
    const QByteArray reg = Frame('b', '2');
    const QByteArray tag = Frame('c', '1', ":41012345678:");
    int depth = 0;
    int deepest = 0;
    link->setFrameHandler([&](const std::array<std::uint8_t, frame::BufferSize>& buf, int len) {
        ++depth;
        deepest = std::max(deepest, depth);
        const QByteArray f(reinterpret_cast<const char*>(buf.data()), len);
        frames << f;
        if (f == reg) {
            port->inject(tag);
            QCoreApplication::processEvents();
            port->inject(LinkCheck);
            QCoreApplication::processEvents();
        }
        --depth;
    });
    port->inject(reg);
    QCoreApplication::processEvents();
    QCOMPARE(deepest, 1);
    QCOMPARE(frames, (QList<QByteArray>{reg, tag, LinkCheck}));
}

void TestLink::handlerErrorIsShownAndTheNextFrameStillHandled()
{
    const QByteArray tag = Frame('c', '1', ":41012345678:");
    link->setFrameHandler([this, tag](const std::array<std::uint8_t, frame::BufferSize>& buf, int len) {
        const QByteArray f(reinterpret_cast<const char*>(buf.data()), len);
        frames << f;
        if (f == tag)
            throw ConversionError(QStringLiteral("변환 오류"));
    });
    messages->expectMessage(QStringLiteral("변환 오류"));
    port->inject(tag + LinkCheck);
    QCOMPARE(frames, (QList<QByteArray>{tag, LinkCheck}));
    port->inject(LinkCheck);
    QCOMPARE(frames.size(), 3);
}

void TestLink::lineLossClosesThePort()
{
    QTemporaryDir dir;  // no Setup.ini: PortChk only opens the port
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    link->setPortDevice([](const QString& name) { return QStringLiteral("/dev/fake-") + name; });
    link->PortChk();
    QCOMPARE(port->opens.size(), 2);
    link->SetStatusColour(colours::Green);

    port->loseLine();
    QVERIFY(!link->Connected());
    QCOMPARE(link->StatusColour(), colours::White);
    // Closed, so nothing is written; and the loss shows no box.
    link->SendFrame('a', '0');
    const int written = int(port->writes.size());
    QCOMPARE(written, 0);

    QVERIFY(!link->PortChk());
    QVERIFY(link->Connected());
    QCOMPARE(port->opens.size(), 3);
    QCOMPARE(port->opens.last().first, QStringLiteral("/dev/fake-COM1"));
    QVERIFY(QDir::setCurrent(previous));
}

using State = ControllerLink::LinkState;

namespace {

// Works in an empty folder (no Setup.ini: PortChk only opens the port) and goes back to the
// previous one however the test ends.
struct EmptyFolder {
    EmptyFolder() : previous(QDir::currentPath()) { ok = dir.isValid() && QDir::setCurrent(dir.path()); }
    ~EmptyFolder() { QDir::setCurrent(previous); }
    QTemporaryDir dir;
    QString previous;
    bool ok = false;
};

}  // namespace

void TestLink::lostLineStates_data()
{
    // Steps, each with the state after it: chk a port check (no Setup.ini: it opens COM1),
    // touch the reconnect gesture (a port check and a link check), unplug the adapter, plug it
    // back, tick one try of the supervisor, close the port as the screen does. A "!" after the
    // state: that step shows the open error (the only box any of this may show).
    QTest::addColumn<QString>("steps");
    QTest::newRow("pulled and put back")
        << "chk=Open unplug=Lost tick=Retrying tick=Retrying plug=Retrying tick=Open tick=Open";
    QTest::newRow("back at the first try") << "chk=Open unplug=Lost plug=Lost tick=Open";
    QTest::newRow("touch while retrying, device back")
        << "chk=Open unplug=Lost tick=Retrying plug=Retrying touch=Open tick=Open";
    QTest::newRow("touch while retrying, device still gone")
        << "chk=Open unplug=Lost tick=Retrying touch=Retrying! tick=Retrying touch=Retrying plug=Retrying tick=Open";
    QTest::newRow("touch before the first try") << "chk=Open unplug=Lost touch=Retrying! plug=Retrying tick=Open";
    QTest::newRow("never comes back") << "chk=Open unplug=Lost "
                                             + QStringList(30, QStringLiteral("tick=Retrying")).join(u' ');
    QTest::newRow("pulled again after coming back")
        << "chk=Open unplug=Lost plug=Lost tick=Open unplug=Lost tick=Retrying plug=Retrying tick=Open";
    QTest::newRow("closed while retrying") << "chk=Open unplug=Lost tick=Retrying close=Closed plug=Closed tick=Closed";
    QTest::newRow("unopenable at the start is not retried")
        << "unplug=Closed chk=Closed! tick=Closed plug=Closed tick=Closed chk=Open";
}

void TestLink::lostLineStates()
{
    QFETCH(QString, steps);
    const EmptyFolder folder;
    QVERIFY(folder.ok);
    const QString device = QStringLiteral("/dev/fake-COM1");
    link->setPortDevice([device](const QString&) { return device; });
    port->close();
    QCOMPARE(link->State(), State::Closed);
    QSignalSpy changes(link.get(), &ControllerLink::stateChanged);

    for (const QString& step : steps.split(u' ')) {
        const QString what = step.section(u'=', 0, 0);
        QString want = step.section(u'=', 1);
        const bool box = want.endsWith(u'!');
        if (box) {
            want.chop(1);
            messages->expectMessage(CannotOpen, QString(), true);
        }
        const qsizetype writes = port->writes.size();
        const State before = link->State();
        const bool watching = link->tmConnect.isActive();
        if (what == u"chk") {
            link->PortChk();
        } else if (what == u"touch") {
            link->PortChk();
            link->SerialInit();
        } else if (what == u"unplug") {
            if (port->isOpen())
                port->unplug();
            else
                port->refuse(device, QStringLiteral("No such file or directory"));
        } else if (what == u"plug") {
            port->plugBack(device);
        } else if (what == u"tick") {
            link->tmReopenTimer();
        } else if (what == u"close") {
            link->Close();
        } else {
            QFAIL(qPrintable(step));
        }
        const QString where = QStringLiteral("after %1").arg(step);
        QCOMPARE(QTest::toString(link->State()), QTest::toString(want.toLatin1().constData()));
        QVERIFY2(messages->pending() == 0, qPrintable(where));
        // The port is open exactly in Open; the supervisor runs exactly while the line is lost.
        QVERIFY2(link->Connected() == (link->State() == State::Open), qPrintable(where));
        const bool lost = link->State() == State::Lost || link->State() == State::Retrying;
        QVERIFY2(link->tmReopen.isActive() == lost, qPrintable(where));
        if (!link->Connected())
            QCOMPARE(link->StatusColour(), colours::White);
        // Coming back by itself sends the link check, without a watch that could give a box.
        if (what == u"tick" && before != State::Open && link->State() == State::Open) {
            QCOMPARE(port->writes.mid(writes), QList<QByteArray>{LinkCheck});
            QCOMPARE(link->tmConnect.isActive(), watching);
        }
    }
    // One signal for each change, carrying the new state.
    for (int i = 0; i < changes.size(); ++i) {
        if (i > 0)
            QVERIFY(changes.at(i).at(0) != changes.at(i - 1).at(0));
    }
    if (!changes.isEmpty())
        QCOMPARE(changes.last().at(0).value<State>(), link->State());
}

void TestLink::lostLineComesBackByItself()
{
    // On the timer: a pulled adapter is tried again in the background, and frames are handled
    // again once it is back, with no port check and no box.
    const EmptyFolder folder;
    QVERIFY(folder.ok);
    link->setPortDevice([](const QString&) { return QStringLiteral("/dev/fake-COM1"); });
    link->PortChk();
    QCOMPARE(link->State(), State::Open);
    link->tmReopen.setInterval(20);
    const int opens = int(port->opens.size());

    port->unplug();
    QCOMPARE(link->State(), State::Lost);
    QTRY_COMPARE(link->State(), State::Retrying);
    QTest::qWait(200);
    QVERIFY(port->failedOpens >= 3);
    QCOMPARE(port->opens.size(), opens);
    port->plugBack(QStringLiteral("/dev/fake-COM1"));
    QTRY_COMPARE(link->State(), State::Open);
    QCOMPARE(port->opens.size(), opens + 1);
    const QByteArray tag = Frame('c', '1', ":41012345678:");
    port->inject(tag);
    QCOMPARE(frames, QList<QByteArray>{tag});
    const int failed = port->failedOpens;
    QTest::qWait(100);
    QCOMPARE(port->failedOpens, failed);  // no more tries once it is back
    QCOMPARE(port->opens.size(), opens + 1);
}

void TestLink::bytesDuringAHoldAnswerTheLinkWatch_data()
{
    QTest::addColumn<bool>("answering");
    QTest::newRow("answering controller") << true;
    QTest::newRow("silent controller") << false;
}

void TestLink::bytesDuringAHoldAnswerTheLinkWatch()
{
    // A 3-s database wait holds the frames while the link watch (2 s at the lamp time 500)
    // runs on real time.
    QFETCH(bool, answering);
    link->LampTime = 500;
    link->SerialInit();
    if (!answering)
        messages->expectMessage(Timeout);
    {
        const LinkHold hold(link.get());
        if (answering)
            QTimer::singleShot(300, port, [this] { port->inject(LinkCheck); });
        QTest::qWait(3000);
        QCOMPARE(messages->pending(), 0);
        QVERIFY(frames.isEmpty());
        QVERIFY(!link->tmConnect.isActive());
        QCOMPARE(link->StatusColour(), answering ? colours::Green : colours::White);
    }
    QCoreApplication::processEvents();
    QCOMPARE(frames, answering ? QList<QByteArray>{LinkCheck} : QList<QByteArray>{});
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
