#include "controller/Link.h"

#include "config/Errors.h"
#include "config/InstallConfig.h"
#include "config/Log.h"
#include "config/SetupIni.h"

#include <exception>

namespace {

constexpr qint64 ReadStep = qint64(frame::BufferSize);

}  // namespace

ControllerLink::ControllerLink(IPort* port, QObject* parent) : QObject(parent), port_(port ? port : NewSerialPort(this))
{
    port_->setParent(this);
    portDevice_ = [](const QString& name) { return InstallConfig{}.PortDevice(name); };
    tmConnect.setSingleShot(false);
    tmLamp.setSingleShot(false);
    tmReopen.setSingleShot(false);
    tmReopen.setInterval(ReopenInterval);
    connect(&tmConnect, &QTimer::timeout, this, &ControllerLink::tmConnectTimer);
    connect(&tmLamp, &QTimer::timeout, this, &ControllerLink::tmLampTimer);
    connect(&tmReopen, &QTimer::timeout, this, &ControllerLink::tmReopenTimer);
    connect(port_, &IPort::readyRead, this, &ControllerLink::onReadyRead);
    connect(port_, &IPort::lineLost, this, &ControllerLink::onLineLost);
}

ControllerLink::~ControllerLink()
{
    tmConnect.stop();
    tmLamp.stop();
    tmReopen.stop();
    port_->close();
}

void ControllerLink::setPortDevice(std::function<QString(const QString&)> map)
{
    if (map)
        portDevice_ = std::move(map);
}

bool ControllerLink::Connected() const
{
    return port_->isOpen();
}

bool ControllerLink::PortChk()
{
    if (!setupini::Exists()) {
        // Nothing is read and nothing changes; the port is opened as it stands.
        openPort();
        return false;
    }
    // A file that cannot be read (refused, or saved in an encoding whose section cannot be
    // found) is read as nothing, as a missing one; the port is opened as it stands and the
    // caller is told why.
    setupini::Values v;
    try {
        v = setupini::Read();
        if (v.port.isEmpty()) {
            const QString problem = setupini::ReadWhatCan().problem;
            if (!problem.isEmpty())
                throw ConfigError(QStringLiteral("설정파일을 읽을 수 없습니다: %1\n%2").arg(setupini::Path(), problem));
        }
    } catch (const ConfigError&) {
        openPort();
        throw;
    }
    PortSetting = v.port;
    SpeedSetting = v.speed;
    OnlineCode = v.onlineCode;
    LampTime = StrToIntDef(v.lamp, 0);

    // Positions outside the lists leave the name or the speed as it is. A PORT or SPEED that
    // is not a whole number is an error; the port is still opened as it stands.
    std::exception_ptr failure;
    try {
        const int port = setupini::ToInt(QStringLiteral("PORT"), PortSetting);
        if (port >= 0 && port < int(std::size(PortNames)))
            portName_ = QString::fromLatin1(PortNames[port]);
        const int speed = setupini::ToInt(QStringLiteral("SPEED"), SpeedSetting);
        if (speed >= 0 && speed < int(std::size(Speeds)))
            baudRate_ = Speeds[speed];
    } catch (const ConversionError&) {
        failure = std::current_exception();
    }
    openPort();
    if (failure)
        std::rethrow_exception(failure);
    return true;
}

void ControllerLink::openPort()
{
    const QString device = portDevice_(portName_);
    if (port_->isOpen()) {
        if (port_->device() == device) {
            if (port_->baudRate() != baudRate_)
                port_->setBaudRate(baudRate_);
            setState(LinkState::Open);
            return;
        }
        port_->close();
    }
    QString error;
    if (port_->open(device, baudRate_, &error)) {
        qCInfo(stationlog::lcLink).noquote() << "port" << portName_ << "opened:" << device << baudRate_ << "bit/s";
        reportedError_.clear();
        tmReopen.stop();
        setState(LinkState::Open);
        return;
    }
    // A lost line is still tried again in the background; any other port that does not open
    // stays closed until the next port check.
    if (state_ == LinkState::Lost || state_ == LinkState::Retrying)
        setState(LinkState::Retrying);
    else
        setState(LinkState::Closed);
    SetStatusColour(colours::White);
    const QString text = QStringLiteral("%1 포트를 열 수 없습니다 (%2).\n%3").arg(portName_, device, error);
    // Shown once; the same error again only after the port has been open in between.
    if (text == reportedError_)
        return;
    reportedError_ = text;
    qCWarning(stationlog::lcLink).noquote() << "port" << portName_ << "cannot be opened:" << device << "-" << error;
    ShowError(text);
}

void ControllerLink::enableTimer(QTimer& timer, int interval)
{
    // An interval of 0 never ticks. The same interval on a running timer goes on with its
    // countdown; another interval starts it anew.
    if (interval <= 0) {
        timer.stop();
        return;
    }
    if (timer.isActive() && timer.interval() == interval)
        return;
    timer.start(interval);
}

void ControllerLink::SerialInit()
{
    LinkTicks = 0;
    enableTimer(tmConnect, LampTime);
    SendFrame('a', '0');
}

void ControllerLink::SendFrame(char cmd, char sub, const QByteArray& data)
{
    if (!port_->isOpen())
        return;
    const auto bytes = frame::Build(cmd, sub, reinterpret_cast<const std::uint8_t*>(data.constData()),
                                    std::size_t(data.size()));
    port_->write(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

void ControllerLink::LampStart(char signal)
{
    SendFrame('d', '3', QByteArray(1, signal));
    LinkTicks = 0;
    enableTimer(tmLamp, LampTime);
}

void ControllerLink::Close()
{
    tmReopen.stop();
    port_->close();
    setState(LinkState::Closed);
}

void ControllerLink::tmConnectTimer()
{
    ++LinkTicks;
    if (LinkTicks <= 3)
        return;
    // The fourth tick without an answer.
    tmConnect.stop();
    LinkTicks = 0;
    SetStatusColour(colours::White);
    ShowMessage(QStringLiteral("컨트롤러 상태를 확인하십시요!"));
}

void ControllerLink::tmLampTimer()
{
    ++LinkTicks;
    if (LinkTicks != 0) {
        SendFrame('d', '3', QByteArray(1, '0'));
        tmLamp.stop();
        LinkTicks = 0;
    }
}

void ControllerLink::tmReopenTimer()
{
    if (state_ != LinkState::Lost && state_ != LinkState::Retrying) {
        tmReopen.stop();
        return;
    }
    const QString device = portDevice_(portName_);
    QString error;
    if (!port_->open(device, baudRate_, &error)) {
        // Said once, in the log only: the operator is not asked to do anything.
        if (state_ == LinkState::Lost)
            qCWarning(stationlog::lcLink).noquote() << "port" << portName_ << "not back yet:" << device << "-" << error
                                                    << "- trying again every" << tmReopen.interval() << "ms";
        setState(LinkState::Retrying);
        return;
    }
    qCInfo(stationlog::lcLink).noquote() << "port" << portName_ << "back:" << device << baudRate_ << "bit/s";
    tmReopen.stop();
    reportedError_.clear();
    setState(LinkState::Open);
    // The controller's answer to a link check shows on the circle that the line is back. No
    // watch runs: a controller that does not answer gives no box.
    SendFrame('a', '0');
}

void ControllerLink::onReadyRead()
{
    // Frames wait while held, but their bytes are the controller's answer all the same.
    if ((Held() || inHandler_) && port_->bytesAvailable() > 0)
        answerLinkWatch();
    CmPtRxChar();
}

void ControllerLink::answerLinkWatch()
{
    if (LinkTicks > 3)
        return;
    SetStatusColour(colours::Green);
    tmConnect.stop();
    LinkTicks = 0;
}

void ControllerLink::CmPtRxChar()
{
    // While a register command runs or a frame is being handled (a modal box may have opened
    // a nested event loop), the bytes wait in the port; they are taken up, in order, on
    // release or when the handler has returned.
    if (Held() || inHandler_)
        return;
    for (;;) {
        if (Held())
            return;
        QByteArray chunk;
        if (!rest_.isEmpty()) {
            chunk.swap(rest_);
        } else {
            if (!port_->isOpen())
                return;
            chunk = port_->read(ReadStep);
            if (chunk.isEmpty())
                return;
            // Any bytes answer the link check.
            answerLinkWatch();
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.constData());
        std::size_t done = 0;
        const std::size_t size = std::size_t(chunk.size());
        while (done < size) {
            done += assembler_.Feed(
                bytes + done, size - done,
                [this](const std::array<std::uint8_t, frame::BufferSize>& buffer, int length) {
                    deliver(buffer, length);
                },
                true);
            if (Held() && done < size) {
                // The handler took a hold: keep the rest for later.
                rest_ = chunk.mid(qsizetype(done));
                return;
            }
        }
    }
}

void ControllerLink::deliver(const std::array<std::uint8_t, frame::BufferSize>& buffer, int length)
{
    if (!handler_)
        return;
    inHandler_ = true;
    // No error of the handler leaves the receive event: it goes to the general error display.
    try {
        handler_(buffer, length);
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowError(QStringLiteral("알 수 없는 오류가 발생했습니다"));
    }
    inHandler_ = false;
}

void ControllerLink::Hold()
{
    ++holds_;
}

void ControllerLink::Release()
{
    if (holds_ == 0)
        return;
    if (--holds_ > 0 || inHandler_)
        return;
    // Take up what waited, once the caller has finished.
    QTimer::singleShot(0, this, [this] { CmPtRxChar(); });
}

void ControllerLink::SetStatusColour(colours::Rgb c)
{
    if (colour_ == c)
        return;
    colour_ = c;
    emit statusColourChanged(c);
}

void ControllerLink::setState(LinkState s)
{
    if (state_ == s)
        return;
    state_ = s;
    emit stateChanged(s);
}

void ControllerLink::onLineLost(const QString& error)
{
    // The other end went away: close the port, and try its device again until it is back
    // (the next port check opens it at once as well). A loss reported for a port the screen
    // has closed meanwhile changes nothing.
    if (state_ == LinkState::Closed && !port_->isOpen())
        return;
    qCWarning(stationlog::lcLink).noquote()
        << "port" << portName_ << "line lost:" << portDevice_(portName_) << "-" << error;
    port_->close();
    SetStatusColour(colours::White);
    setState(LinkState::Lost);
    tmReopen.start();
}
