// The link on a real pseudo-terminal with the controller simulator at its other end.
#include "controller/Link.h"
#include "tests/common/ScriptedLinkMessages.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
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
    void dialogueWithTheSimulator();

private:
    // Waits for a line of the simulator's output that contains `text`, after `from` lines.
    bool simSays(const QString& text, int from = 0);
    int simLines() const { return int(simOutput.size()); }
    void simDo(const QByteArray& commands) { sim.write(commands); }

    QProcess sim;
    QStringList simOutput;
    QByteArray simPartial;
};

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
    connect(&sim, &QProcess::readyReadStandardOutput, this, [this] {
        simPartial += sim.readAllStandardOutput();
        qsizetype nl;
        while ((nl = simPartial.indexOf('\n')) >= 0) {
            simOutput << QString::fromUtf8(simPartial.left(nl));
            simPartial.remove(0, nl + 1);
        }
    });
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(CTLSIM_PATH), {QStringLiteral("--link"), linkPath});
    QVERIFY(sim.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!simOutput.isEmpty(), Wait);
    QVERIFY2(simOutput.first().startsWith(u"/dev/"), qPrintable(simOutput.first()));
    QCOMPARE(QFile::symLinkTarget(linkPath), simOutput.first());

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
    simDo("quit\n");
    QVERIFY(sim.waitForFinished(Wait));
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

QTEST_GUILESS_MAIN(TestPty)
#include "tst_pty.moc"
