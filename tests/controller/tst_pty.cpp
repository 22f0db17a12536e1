// The link on a real pseudo-terminal with the controller simulator at its other end.
#include "controller/Link.h"
#include "tests/common/ScriptedLinkMessages.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

const int Wait = 10000;  // ms: how long to wait for an event before giving up

QByteArray Data(char c)
{
    return QByteArray(1, c);
}

}  // namespace

class TestPty : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void dialogueWithTheSimulator();
    void lineComesBackAfterAReplug();
    void bytesDuringAHoldAnswerTheLinkWatch();

private:
    // Starts a simulator with its line at `linkPath` (a symbolic link to its pseudo-terminal,
    // as the installation file would name it); its output starts anew.
    bool startSim(const QString& linkPath);
    // Waits for a line of the simulator's output that contains `text`, after `from` lines.
    bool simSays(const QString& text, int from = 0);
    int simLines() const { return int(simOutput.size()); }
    void simDo(const QByteArray& commands) { sim->write(commands); }

    QStringList simOutput;
    QByteArray simPartial;
    std::unique_ptr<QProcess> sim;  // ended first: its output goes to the two above
};

void TestPty::cleanup()
{
    // A test that failed half-way leaves its simulator running.
    if (sim && sim->state() != QProcess::NotRunning) {
        sim->disconnect(this);
        sim->kill();
        sim->waitForFinished(Wait);
    }
}

bool TestPty::startSim(const QString& linkPath)
{
    if (sim) {
        sim->closeWriteChannel();
        if (!sim->waitForFinished(Wait))
            sim->kill();
    }
    sim = std::make_unique<QProcess>();
    simOutput.clear();
    simPartial.clear();
    connect(sim.get(), &QProcess::readyReadStandardOutput, this, [this] {
        simPartial += sim->readAllStandardOutput();
        qsizetype nl;
        while ((nl = simPartial.indexOf('\n')) >= 0) {
            simOutput << QString::fromUtf8(simPartial.left(nl));
            simPartial.remove(0, nl + 1);
        }
    });
    sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim->start(QStringLiteral(CTLSIM_PATH), {QStringLiteral("--link"), linkPath});
    if (!sim->waitForStarted())
        return false;
    QDeadlineTimer deadline(Wait);
    while (simOutput.isEmpty() && !deadline.hasExpired())
        QTest::qWait(10);
    if (simOutput.isEmpty() || !simOutput.first().startsWith(u"/dev/")) {
        qWarning().noquote() << "simulator output:" << simOutput.join(u'\n');
        return false;
    }
    return QFile::symLinkTarget(linkPath) == simOutput.first();
}

bool TestPty::simSays(const QString& text, int from)
{
    const auto found = [&] {
        for (int i = from; i < simOutput.size(); ++i)
            if (simOutput.at(i).contains(text))
                return true;
        return false;
    };
    if (found())
        return true;
    QDeadlineTimer deadline(Wait);
    while (!deadline.hasExpired()) {
        QTest::qWait(10);
        if (found())
            return true;
    }
    qWarning().noquote() << "simulator output:\n" << simOutput.join(u'\n');
    return false;
}

void TestPty::dialogueWithTheSimulator()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    {
        QFile f(QStringLiteral("Setup.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringEncoder("windows-949")
                    .encode(QStringLiteral("[환경설정]\r\nPORT=0\r\nSPEED=2\r\nONLINECODE=8808\r\nLAMP=60000\r\n")));
    }
    ScriptedLinkMessages messages;

    // The simulator, with a fixed path for the line, as the installation file would name it.
    const QString linkPath = dir.filePath(QStringLiteral("tagctl"));
    QVERIFY(startSim(linkPath));

    ControllerLink link;  // the real serial port
    messages.attach(&link);
    link.setPortDevice([&](const QString& name) { return name == u"COM1" ? linkPath : QString(); });
    QList<QByteArray> frames;
    link.setFrameHandler([&](const std::array<std::uint8_t, frame::BufferSize>& buf, int len) {
        const QByteArray f(reinterpret_cast<const char*>(buf.data()), len);
        frames << f;
        const char reply = char(frame::ReplyByte(buf.data(), std::size_t(len)));
        switch (f.at(1)) {
        case 'a':
            link.SendFrame('a', '0', Data(reply));
            break;
        case 'c':
            link.LampStart('2');
            link.SendFrame('c', '1', Data(reply));
            break;
        case 'b':
            link.SendFrame('b', '2', Data(reply));
            break;
        }
    });
    QSignalSpy lost(&link.port(), &IPort::lineLost);

    // Before the station opens the line, the simulator sends nothing; `wait` holds its
    // commands until the line is open.
    simDo("link\nwait\nlamp\n");
    QVERIFY(simSays(QStringLiteral("not sent (the line is not open): link frame")));

    QVERIFY(link.PortChk());
    QVERIFY(link.Connected());
    QCOMPARE(link.BaudRate(), 9600);
    const QByteArray lampFrame = QByteArray::fromHex("02643303D6");
    QTRY_VERIFY_WITH_TIMEOUT(frames.contains(lampFrame), Wait);
    frames.removeAll(lampFrame);

    // The link check is answered.
    link.SerialInit();
    QVERIFY(simSays(QStringLiteral("recv link check  [02 61 30 03 D0]")));
    QTRY_COMPARE_WITH_TIMEOUT(link.StatusColour(), colours::Green, Wait);
    QVERIFY(!link.tmConnect.isActive());
    QVERIFY(simSays(QStringLiteral("recv answer to a (link): ACK")));
    QCOMPARE(frames.first(), QByteArray::fromHex("02613003D0"));

    // A tag read and a register request arrive as frames; the answers reach the simulator.
    int mark = simLines();
    simDo("read 41012345678\nreg\n");
    QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 3, Wait);
    QCOMPARE(frames.at(1).mid(1, 2), QByteArray("c1"));
    QCOMPARE(frames.at(1).mid(3, 13), QByteArray(":41012345678:"));
    QCOMPARE(frames.at(2).mid(1, 1), QByteArray("b"));
    QVERIFY(simSays(QStringLiteral("recv lamp on 2"), mark));
    QVERIFY(simSays(QStringLiteral("recv answer to c (tag read): ACK"), mark));
    QVERIFY(simSays(QStringLiteral("recv answer to b (register request): ACK"), mark));

    // A split frame with a wrong check byte is still gathered, and answered with NAK.
    mark = simLines();
    simDo("split badcheck reg\n");
    QVERIFY(simSays(QStringLiteral("recv answer to b (register request): NAK"), mark));

    // The station closes and reopens its port; the simulator goes on serving.
    link.Close();
    QVERIFY(!link.Connected());
    QVERIFY(link.PortChk());
    QVERIFY(link.Connected());
    link.SetStatusColour(colours::White);
    mark = simLines();
    link.SerialInit();
    QVERIFY(simSays(QStringLiteral("recv link check"), mark));
    QTRY_COMPARE_WITH_TIMEOUT(link.StatusColour(), colours::Green, Wait);

    // The simulator ends: the link closes its port, once, and the station does not spin.
    // (The lost line is tried again on a timer; the idle check below is about a busy loop,
    // so the tries are put off past it.)
    link.tmReopen.setInterval(60000);
    simDo("quit\n");
    QVERIFY(sim->waitForFinished(Wait));
    QTRY_VERIFY_WITH_TIMEOUT(!link.Connected(), Wait);
    QCOMPARE(link.StatusColour(), colours::White);
    QCOMPARE(lost.size(), 1);
    QVERIFY(messages.seen().isEmpty());
    // Idle: after what is pending has been handled, a turn of the event loop finds nothing to
    // do (a port left open on a dead line would report an error on every turn).
    auto* dispatcher = QAbstractEventDispatcher::instance();
    int turns = 0;
    while (dispatcher->processEvents(QEventLoop::AllEvents) && turns < 1000)
        ++turns;
    QVERIFY2(turns < 1000, "the event loop never ran out of work");
    for (int i = 0; i < 50; ++i)
        QVERIFY(!dispatcher->processEvents(QEventLoop::AllEvents));
    QCOMPARE(lost.size(), 1);

    // The line is gone: the next port check reports the open error once.
    messages.expectMessage(QStringLiteral("COM1 포트를 열 수 없습니다"), QString(), true);
    QVERIFY(link.PortChk());
    QVERIFY(link.PortChk());
    QVERIFY(!link.Connected());
    VERIFY_MESSAGES(messages);
    QVERIFY(QDir::setCurrent(previous));
}

void TestPty::lineComesBackAfterAReplug()
{
    // A USB-serial adapter pulled and put back: the device goes away with its path and comes
    // back at the same path (a new pseudo-terminal behind the same link).
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    {
        QFile f(QStringLiteral("Setup.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringEncoder("windows-949")
                    .encode(QStringLiteral("[환경설정]\r\nPORT=0\r\nSPEED=2\r\nONLINECODE=8808\r\nLAMP=500\r\n")));
    }
    ScriptedLinkMessages messages;
    const QString linkPath = dir.filePath(QStringLiteral("tagctl"));
    QVERIFY(startSim(linkPath));

    ControllerLink link;  // the real serial port
    messages.attach(&link);
    link.setPortDevice([&](const QString& name) { return name == u"COM1" ? linkPath : QString(); });
    link.setFrameHandler([&](const std::array<std::uint8_t, frame::BufferSize>& buf, int len) {
        const char reply = char(frame::ReplyByte(buf.data(), std::size_t(len)));
        switch (buf[1]) {
        case 'a':
            link.SendFrame('a', '0', Data(reply));
            break;
        case 'c':
            link.LampStart('2');
            link.SendFrame('c', '1', Data(reply));
            break;
        case 'b':
            link.SendFrame('b', '2', Data(reply));
            break;
        }
    });
    QVERIFY(link.PortChk());
    link.SerialInit();
    QVERIFY(simSays(QStringLiteral("recv answer to a (link): ACK")));
    QCOMPARE(link.State(), ControllerLink::LinkState::Open);

    for (int replug = 1; replug <= 2; ++replug) {
        qInfo() << "replug" << replug;
        simDo("quit\n");
        QVERIFY(sim->waitForFinished(Wait));
        QTRY_VERIFY_WITH_TIMEOUT(!link.Connected(), Wait);
        QVERIFY(!QFileInfo::exists(linkPath));
        QCOMPARE(link.StatusColour(), colours::White);
        // Away for a while: its device is tried again, quietly.
        QTRY_COMPARE_WITH_TIMEOUT(link.State(), ControllerLink::LinkState::Retrying, Wait);
        QTest::qWait(ControllerLink::ReopenInterval);
        QCOMPARE(link.State(), ControllerLink::LinkState::Retrying);

        // Back at the same path: the line is open again with no touch, the controller answers
        // the link check, and tag reads are answered again.
        QVERIFY(startSim(linkPath));
        QTRY_COMPARE_WITH_TIMEOUT(link.State(), ControllerLink::LinkState::Open, Wait);
        QVERIFY(simSays(QStringLiteral("recv link check")));
        QTRY_COMPARE_WITH_TIMEOUT(link.StatusColour(), colours::Green, Wait);
        simDo("wait\nread 41012345678\nreg\n");
        QVERIFY(simSays(QStringLiteral("recv lamp on 2")));
        QVERIFY(simSays(QStringLiteral("recv answer to c (tag read): ACK")));
        QVERIFY(simSays(QStringLiteral("recv answer to b (register request): ACK")));
    }
    // Well past a link-watch time: none of this showed a box.
    QTest::qWait(2500);
    QVERIFY(messages.seen().isEmpty());
    VERIFY_MESSAGES(messages);
    link.Close();
    simDo("quit\n");
    QVERIFY(sim->waitForFinished(Wait));
    QVERIFY(QDir::setCurrent(previous));
}

void TestPty::bytesDuringAHoldAnswerTheLinkWatch()
{
    // A database wait holds the frames for 3 s while the link watch (2 s at the lamp time 500)
    // runs: the controller's answer, read or not, ends it. Bytes already wait unread in the
    // port when the watch starts, so the answer is the port's second arrival.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    {
        QFile f(QStringLiteral("Setup.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringEncoder("windows-949")
                    .encode(QStringLiteral("[환경설정]\r\nPORT=0\r\nSPEED=2\r\nONLINECODE=8808\r\nLAMP=500\r\n")));
    }
    ScriptedLinkMessages messages;
    const QString linkPath = dir.filePath(QStringLiteral("tagctl"));
    QVERIFY(startSim(linkPath));
    ControllerLink link;
    messages.attach(&link);
    link.setPortDevice([&](const QString& name) { return name == u"COM1" ? linkPath : QString(); });
    QList<QByteArray> frames;
    link.setFrameHandler([&](const std::array<std::uint8_t, frame::BufferSize>& buf, int len) {
        frames << QByteArray(reinterpret_cast<const char*>(buf.data()), len);
    });
    QVERIFY(link.PortChk());
    {
        const LinkHold hold(&link);
        simDo("wait\nlamp\n");
        QVERIFY(simSays(QStringLiteral("send")));
        QTest::qWait(200);
        link.SerialInit();
        QVERIFY(simSays(QStringLiteral("recv link check")));
        QTest::qWait(3000);
        QVERIFY(frames.isEmpty());
        QVERIFY(!link.tmConnect.isActive());
        QCOMPARE(link.StatusColour(), colours::Green);
        QVERIFY(messages.seen().isEmpty());
    }
    // The held frames are handled after the wait, in order.
    QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 2, Wait);
    QCOMPARE(frames.at(0).mid(1, 1), QByteArray("d"));
    QCOMPARE(frames.at(1).mid(1, 1), QByteArray("a"));

    // A silent controller during the same wait still gives the message, once.
    int mark = simLines();
    simDo("answer off\n");
    QVERIFY(simSays(QStringLiteral("link checks are not answered"), mark));
    link.SetStatusColour(colours::Blue);
    messages.expectMessage(QStringLiteral("컨트롤러 상태를 확인하십시요!"));
    {
        const LinkHold hold(&link);
        mark = simLines();
        link.SerialInit();
        QVERIFY(simSays(QStringLiteral("recv link check"), mark));
        QTest::qWait(3000);
    }
    VERIFY_MESSAGES(messages);
    QCOMPARE(link.StatusColour(), colours::White);
    link.Close();
    simDo("quit\n");
    QVERIFY(sim->waitForFinished(Wait));
    QVERIFY(QDir::setCurrent(previous));
}

QTEST_GUILESS_MAIN(TestPty)
#include "tst_pty.moc"
