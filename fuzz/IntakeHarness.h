#pragma once
// What the two intake fuzz targets share: a port that records what the station writes, the
// link on it, and the operations an input is read as (bytes and frames from the controller,
// timer ticks, the link check, the port closing and opening, the screen's own changes, the
// event loop running). Each delivered frame goes through the target's check, which knows
// what the intake must answer; every write must be a frame the station may send.
#include "FuzzInput.h"
#include "Require.h"
#include "controller/Link.h"
#include "controller/Port.h"
#include "protocol/Frame.h"

#include <QByteArray>
#include <QCoreApplication>
#include <cstdlib>
#include <functional>
#include <vector>

namespace intakefuzz {

using Buffer = std::array<std::uint8_t, frame::BufferSize>;

class FuzzPort : public IPort {
public:
    bool open(const QString& device, qint32 baudRate, QString*) override
    {
        open_ = true;
        device_ = device;
        baud_ = baudRate;
        return true;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    QString device() const override { return open_ ? device_ : QString(); }
    void setBaudRate(qint32 baudRate) override { baud_ = baudRate; }
    qint32 baudRate() const override { return baud_; }
    qint64 bytesAvailable() const override { return open_ ? input_.size() : 0; }
    QByteArray read(qint64 maxBytes) override
    {
        if (!open_)
            return QByteArray();
        const QByteArray out = input_.left(qsizetype(maxBytes));
        input_.remove(0, out.size());
        return out;
    }
    void write(const QByteArray& bytes) override
    {
        if (open_)
            writes.push_back(bytes);
    }
    void inject(const QByteArray& bytes)
    {
        input_.append(bytes);
        if (open_)
            emit readyRead();
    }

    std::vector<QByteArray> writes;

private:
    bool open_ = false;
    QString device_;
    qint32 baud_ = 9600;
    QByteArray input_;
};

// The check byte, written out: XOR of the bytes, bit 7 set, 0xFF becomes 0x7F.
inline std::uint8_t Check(const std::uint8_t* b, std::size_t n)
{
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i)
        x ^= b[i];
    x |= 0x80;
    return x == 0xFF ? 0x7F : x;
}

inline bool Intact(const Buffer& b, int length)
{
    return Check(b.data(), std::size_t(length - 1)) == b[std::size_t(length - 1)];
}

inline QByteArray Frame(char letter, char sub, QByteArray data = QByteArray())
{
    QByteArray f;
    f += char(frame::STX);
    f += letter;
    f += sub;
    f += data;
    f += char(frame::ETX);
    f += char(Check(reinterpret_cast<const std::uint8_t*>(f.constData()), std::size_t(f.size())));
    return f;
}
inline QByteArray Answer(char letter, char sub, std::uint8_t reply)
{
    return Frame(letter, sub, QByteArray(1, char(reply)));
}
inline QByteArray Lamp(char signal)
{
    return Frame('d', '3', QByteArray(1, signal));
}

// A frame the station may send: the link check (a, "0", no data), an answer (a "0", b "2",
// c "1", d "3" with ACK or NAK) or a lamp command (d "3" with '0', '1' or '2').
inline bool Sendable(const QByteArray& f)
{
    if (f.size() != 5 && f.size() != 6)
        return false;
    const auto* b = reinterpret_cast<const std::uint8_t*>(f.constData());
    if (b[0] != frame::STX || b[f.size() - 2] != frame::ETX || Check(b, std::size_t(f.size() - 1)) != b[f.size() - 1])
        return false;
    const char letter = char(b[1]), sub = char(b[2]);
    const char subs[] = {'0', '2', '1', '3'};
    if (letter < 'a' || letter > 'd' || sub != subs[letter - 'a'])
        return false;
    if (f.size() == 5)
        return letter == 'a';
    const std::uint8_t d = b[3];
    return d == frame::ACK || d == frame::NAK || (letter == 'd' && (d == '0' || d == '1' || d == '2'));
}

class Harness {
public:
    // check: called for each frame the link delivers; it runs the intake itself and returns
    // the frames the intake had to write, in order.
    using FrameCheck = std::function<std::vector<QByteArray>(const Buffer&, int)>;

    Harness() : port(new FuzzPort), link(port)
    {
        link.LampTime = 60000;  // the timers are ticked by hand
        port->open(QStringLiteral("/dev/ttyS0"), 9600, nullptr);
        REQUIRE(link.Connected());
        QObject::connect(&link, &ControllerLink::message, [this](const QString&) { ++messages; });
        // No error of the intake reaches the general error display.
        QObject::connect(&link, &ControllerLink::error, [](const QString& text) { REQUIRE(text.isNull()); });
    }

    void Install(FrameCheck check)
    {
        link.setFrameHandler([this, check](const Buffer& buffer, int length) {
            REQUIRE(length >= 3 && length < int(frame::BufferSize));
            const std::size_t mark = port->writes.size();
            const bool open = link.Connected();
            const std::vector<QByteArray> expected = check(buffer, length);
            const std::vector<QByteArray> got(port->writes.begin() + std::ptrdiff_t(mark), port->writes.end());
            REQUIRE(open ? got == expected : got.empty());
            ++frames;
        });
    }

    // A frame from the controller, read from the input: a letter, a sub-code, data, and
    // whether its check byte is damaged.
    static QByteArray ReadFrame(FuzzInput& in)
    {
        const char letters[] = {'a', 'b', 'c', 'd', 'e', 'f'};
        const std::uint8_t l = in.byte();
        const char letter = l < 6 * 40 ? letters[l % 6] : char(l);
        const char sub = char('0' + in.byte() % 10);
        const std::uint8_t shape = in.byte();
        QByteArray data = QByteArray::fromStdString(in.bytes(shape & 15));
        QByteArray f = Frame(letter, sub, data);
        if (shape & 0x80)
            f[f.size() - 1] = char(f[f.size() - 1] ^ 0x01);
        return f;
    }
    // A tag read: a colon, eleven characters (mostly digits, some zero bytes), a colon.
    static QByteArray ReadTagFrame(FuzzInput& in)
    {
        const std::uint8_t shape = in.byte();
        QByteArray tag;
        for (int i = 0; i < 11; ++i) {
            const std::uint8_t b = in.byte();
            tag += b < 200 ? char('0' + b % 10) : b < 230 ? char(0) : char(b);
        }
        QByteArray f = Frame('c', char('0' + shape % 10), ':' + tag + ':');
        if (shape & 0x80)
            f[f.size() - 1] = char(f[f.size() - 1] ^ 0x01);
        return f;
    }

    void Inject(const QByteArray& bytes, std::uint8_t cut)
    {
        // In one receive event or two.
        const qsizetype at = bytes.isEmpty() ? 0 : cut % (bytes.size() + 1);
        port->inject(bytes.left(at));
        port->inject(bytes.mid(at));
    }

    // Runs the operations of the input; screenOp handles the screen's own changes.
    void Run(FuzzInput& in, const std::function<void(std::uint8_t, FuzzInput&)>& screenOp,
             const std::function<void()>& invariants)
    {
        int ops = 0;
        while (!in.empty() && ++ops <= 256) {
            const std::uint8_t op = in.byte();
            const std::size_t mark = port->writes.size();
            const bool open = link.Connected();
            switch (op % 9) {
            case 0:
                Inject(QByteArray::fromStdString(in.bytes(in.byte() % 32 + 1)), 0);
                break;
            case 1:
                Inject(ReadFrame(in), op >> 4);
                break;
            case 2:
                Inject(ReadTagFrame(in), op >> 4);
                break;
            case 3:
                link.tmLampTimer();
                REQUIRE(!open || (port->writes.size() == mark + 1 && port->writes.back() == Lamp('0')));
                break;
            case 4:
                link.tmConnectTimer();
                REQUIRE(port->writes.size() == mark);
                break;
            case 5:
                link.SerialInit();
                REQUIRE(!open || (port->writes.size() == mark + 1 && port->writes.back() == Frame('a', '0')));
                break;
            case 6:
                if (open)
                    link.Close();
                else
                    port->open(QStringLiteral("/dev/ttyS0"), 9600, nullptr);
                break;
            case 7:
                screenOp(in.byte(), in);
                break;
            case 8:
                QCoreApplication::processEvents();
                break;
            }
            for (const QByteArray& w : port->writes)
                REQUIRE(Sendable(w));
            port->writes.clear();
            invariants();
        }
        QCoreApplication::processEvents();
        for (const QByteArray& w : port->writes)
            REQUIRE(Sendable(w));
        invariants();
    }

    FuzzPort* port;
    ControllerLink link;
    int messages = 0;
    int frames = 0;
    // Bytes that arrive while the next register command runs (it may wait in a question).
    QByteArray duringCommand;
};

// The application object Qt's timers and queued calls need, made once.
inline void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        qputenv("QT_LOGGING_RULES", "*.debug=false;tagstation.*=false");
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
}

}  // namespace intakefuzz
