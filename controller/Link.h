#pragma once
// The controller link one tagging screen owns: the port CmPt, its set-up from Setup.ini
// (PortChk), the link check and its watch (SerialInit, tmConnect, LinkTicks), the status
// circle's colour, the lamp (LampStart, tmLamp), and the gathering of received bytes into
// frames that go to the screen's frame handler. Both screens use this one component.
//
// The port's state is one value with one change signal. A line lost while open (a USB-serial
// adapter pulled: the device goes and comes back at the same path) is looked after by the
// link itself: it tries the configured device again every ReopenInterval milliseconds, quietly,
// and the line is back as soon as the device opens. A port check (the operator's reconnect
// gesture among its callers) still opens at once and reports its open error as ever.
#include "controller/Colours.h"
#include "controller/Port.h"
#include "protocol/Frame.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class ControllerLink : public QObject {
    Q_OBJECT
public:
    enum class LinkState {
        Closed,    // not open: before the first port check, after Close, or a port check could not open it
        Open,      // the port is open
        Lost,      // the line went away while open; the port is closed and will be tried again
        Retrying,  // the lost line's device did not open yet; it is tried again and again
    };
    Q_ENUM(LinkState)

    // How often a lost line's device is tried again (tmReopen's interval), in milliseconds.
    static constexpr int ReopenInterval = 1500;

    // port: the port to use (owned by the link); nullptr makes a real serial port.
    explicit ControllerLink(IPort* port = nullptr, QObject* parent = nullptr);
    ~ControllerLink() override;

    // Maps "COM1".."COM8" to a device (the screens pass the installation file's PortDevice).
    // Until set: /dev/ttyS0.. on Linux, the name itself on Windows.
    void setPortDevice(std::function<QString(const QString&)> map);

    // The settings screen's lists: PORT 0..7 and SPEED 0..8 are positions in them.
    static constexpr const char* PortNames[] = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"};
    static constexpr qint32 Speeds[] = {2400, 4800, 9600, 14400, 19200, 38400, 56000, 128000, 256000};

    // Settings read by PortChk.
    QString PortSetting;
    QString SpeedSetting;
    QString OnlineCode;
    int LampTime = 0;
    quint32 LinkTicks = 0;

    // Port name ("COM1".."COM8") and speed the port is set to.
    QString PortName() const { return portName_; }
    qint32 BaudRate() const { return baudRate_; }
    bool Connected() const;

    // Reads Setup.ini (a missing file: returns false, nothing changes), applies port and speed
    // (COM1..COM8, 2400..256000), and opens the port when it is not open or its name changed.
    // A port that cannot be opened is reported once through the general error display (again
    // only after it has opened in between) and PortChk goes on; the circle stays white.
    // A PORT or SPEED that is not a whole number throws ConversionError after OnlineCode and
    // LampTime were stored. A file that exists but cannot be read (refused, or saved in another
    // encoding so that PORT is not found) changes nothing, opens the port as it stands and
    // throws ConfigError saying why. Returns true when the settings file was read.
    bool PortChk();
    // LinkTicks := 0, tmConnect at LampTime and on, sends the link check (a, "0").
    void SerialInit();
    // Builds and writes one frame; nothing when the port is not open.
    void SendFrame(char cmd, char sub, const QByteArray& data = QByteArray());
    // Sends the lamp command d/"3"/signal, LinkTicks := 0, tmLamp at LampTime and on.
    void LampStart(char signal);
    // Closes the port (the screen's close); a lost line is no longer tried again.
    void Close();

    LinkState State() const { return state_; }

    // Timer handlers (public so tests can tick them by hand).
    void tmConnectTimer();
    void tmLampTimer();
    // One quiet try of a lost line's device (opened: the line is back, and the link check is
    // sent without the watch, so the controller's answer turns the circle green).
    void tmReopenTimer();
    // The receive handler: reads everything the port has, runs the link-watch answer step,
    // and hands each complete frame to the frame handler.
    void CmPtRxChar();

    // The screen's frame handler: the whole 1024-byte buffer and the frame's length.
    using FrameHandler = std::function<void(const std::array<std::uint8_t, frame::BufferSize>&, int)>;
    void setFrameHandler(FrameHandler h) { handler_ = std::move(h); }
    // Zeroes RxBuffer and RxCount (after a register request).
    void ClearRxBuffer() { assembler_.Clear(); }
    const frame::Assembler& assembler() const { return assembler_; }

    // While held (a register command is running), received bytes wait in the port and are
    // handled, in order, after the last release (from the event loop, once the releasing
    // code has finished). Holds nest. The same holds while a frame handler runs: bytes that
    // arrive in a nested event loop (a modal box) are handled after the handler returns.
    // Bytes that arrive while held still answer the link watch at once: the controller is
    // there even though its frames wait.
    void Hold();
    void Release();
    bool Held() const { return holds_ > 0; }

    // The status circle's colour (white at the start; white again when the line is lost or
    // the port cannot be opened). statusColourChanged is emitted on every change.
    colours::Rgb StatusColour() const { return colour_; }
    void SetStatusColour(colours::Rgb c);

    // What the operator must be told goes out as signals (the screens show them as boxes):
    // a plain message, or an error for the general error display.
    void ShowMessage(const QString& text) { emit message(text); }
    void ShowError(const QString& text) { emit error(text); }

    QTimer tmConnect;
    QTimer tmLamp;
    QTimer tmReopen;  // runs while the line is Lost or Retrying
    IPort& port() { return *port_; }

signals:
    void statusColourChanged(colours::Rgb c);
    void message(const QString& text);
    void error(const QString& text);
    // Every change of State().
    void stateChanged(ControllerLink::LinkState state);

private:
    void onLineLost(const QString& error);
    void onReadyRead();
    // Any bytes answer the link watch while it has not timed out.
    void answerLinkWatch();
    void setState(LinkState s);
    // Opens the port under its current name and speed; moves it when the name's device changed.
    void openPort();
    static void enableTimer(QTimer& timer, int interval);
    // Hands one frame to the screen's handler; no exception leaves it.
    void deliver(const std::array<std::uint8_t, frame::BufferSize>& buffer, int length);

    IPort* port_;
    std::function<QString(const QString&)> portDevice_;
    QString portName_ = QStringLiteral("COM1");
    qint32 baudRate_ = 9600;
    QString reportedError_;  // the open error last shown, so it is not shown again and again
    frame::Assembler assembler_;
    FrameHandler handler_;
    int holds_ = 0;
    bool inHandler_ = false;
    QByteArray rest_;  // read bytes not yet fed (a handler took a hold meanwhile)
    colours::Rgb colour_ = colours::White;
    LinkState state_ = LinkState::Closed;
};

// The RAII form of Hold/Release.
class LinkHold {
public:
    explicit LinkHold(ControllerLink* l) : link_(l)
    {
        if (link_)
            link_->Hold();
    }
    ~LinkHold()
    {
        if (link_)
            link_->Release();
    }
    LinkHold(const LinkHold&) = delete;
    LinkHold& operator=(const LinkHold&) = delete;

private:
    ControllerLink* link_;
};
