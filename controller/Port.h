#pragma once
// The serial port behind a small interface: the real one wraps QSerialPort, tests use a fake.
#include <QByteArray>
#include <QObject>
#include <QString>

class IPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~IPort() override = default;

    // Opens the device with 8N1, no flow control, DTR and RTS off where the device allows,
    // 1024-byte queues. False with *error (the system's text) when it cannot be opened.
    virtual bool open(const QString& device, qint32 baudRate, QString* error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual QString device() const = 0;
    // Changes the speed of an open port (no effect on a closed one).
    virtual void setBaudRate(qint32 baudRate) = 0;
    virtual qint32 baudRate() const = 0;
    virtual qint64 bytesAvailable() const = 0;
    // Returns at once with what has arrived, at most maxBytes.
    virtual QByteArray read(qint64 maxBytes) = 0;
    // Writes and waits until written (at most 100 ms a byte plus 1000 ms).
    virtual void write(const QByteArray& bytes) = 0;

signals:
    void readyRead();
    // The other end went away (device unplugged, peer closed): a read or resource error.
    void lineLost(const QString& error);
};

// The real port.
IPort* NewSerialPort(QObject* parent = nullptr);
