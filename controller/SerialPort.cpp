#include "controller/SerialPort.h"

#include <QMetaObject>

namespace {
constexpr qint64 QueueSize = 1024;
}

SerialPort::SerialPort(QObject* parent) : IPort(parent)
{
    connect(&port_, &QSerialPort::readyRead, this, &IPort::readyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialPort::onError);
}

SerialPort::~SerialPort()
{
    port_.close();
}

bool SerialPort::open(const QString& device, qint32 baudRate, QString* error)
{
    if (port_.isOpen())
        port_.close();
    port_.setPortName(device);
    port_.setBaudRate(baudRate);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    port_.setReadBufferSize(QueueSize);
    ++opening_;
    lossReported_ = false;
    if (!port_.open(QIODevice::ReadWrite)) {
        if (error)
            *error = port_.errorString();
        port_.clearError();
        return false;
    }
    device_ = device;
    // DTR and RTS held off. A pseudo-terminal refuses these ("Inappropriate ioctl for
    // device"); that does not matter for the line.
    port_.setDataTerminalReady(false);
    port_.setRequestToSend(false);
    port_.clearError();
    return true;
}

void SerialPort::close()
{
    ++opening_;
    port_.close();
}

bool SerialPort::isOpen() const
{
    return port_.isOpen();
}

QString SerialPort::device() const
{
    return port_.isOpen() ? device_ : QString();
}

void SerialPort::setBaudRate(qint32 baudRate)
{
    if (port_.isOpen() && port_.baudRate() != baudRate)
        port_.setBaudRate(baudRate);
}

qint32 SerialPort::baudRate() const
{
    return port_.baudRate();
}

qint64 SerialPort::bytesAvailable() const
{
    return port_.isOpen() ? port_.bytesAvailable() : 0;
}

QByteArray SerialPort::read(qint64 maxBytes)
{
    if (!port_.isOpen())
        return QByteArray();
    return port_.read(maxBytes);
}

void SerialPort::write(const QByteArray& bytes)
{
    if (!port_.isOpen() || bytes.isEmpty())
        return;
    port_.write(bytes);
    // At most 100 ms a byte plus one second.
    port_.waitForBytesWritten(int(100 * bytes.size() + 1000));
}

void SerialPort::onError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    if (!port_.isOpen() || lossReported_)
        return;
    // The other end went away. Left open, the port reports the error again on every turn of
    // the event loop. It is closed from the event loop (not from inside QSerialPort's own
    // read, which still uses its buffer after reporting), and the loss is reported once.
    lossReported_ = true;
    // The kind goes first: the system's text alone can mislead (on a pseudo-terminal whose
    // other end closed it is that of the earlier DTR/RTS call).
    const QString text = QStringLiteral("%1 error: %2")
                             .arg(error == QSerialPort::ReadError ? QStringLiteral("read") : QStringLiteral("resource"),
                                  port_.errorString());
    const quint64 opening = opening_;
    QMetaObject::invokeMethod(
        this,
        [this, text, opening] {
            if (opening != opening_)
                return;
            close();
            emit lineLost(text);
        },
        Qt::QueuedConnection);
}

IPort* NewSerialPort(QObject* parent)
{
    return new SerialPort(parent);
}
