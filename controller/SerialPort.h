#pragma once
// The real port: QSerialPort with the controller's line settings.
#include "controller/Port.h"

#include <QSerialPort>

class SerialPort : public IPort {
    Q_OBJECT
public:
    explicit SerialPort(QObject* parent = nullptr);
    ~SerialPort() override;

    bool open(const QString& device, qint32 baudRate, QString* error) override;
    void close() override;
    bool isOpen() const override;
    QString device() const override;
    void setBaudRate(qint32 baudRate) override;
    qint32 baudRate() const override;
    qint64 bytesAvailable() const override;
    QByteArray read(qint64 maxBytes) override;
    void write(const QByteArray& bytes) override;

private:
    void onError(QSerialPort::SerialPortError error);

    QSerialPort port_;
    QString device_;
    // Counts the openings, so a line loss reported for an earlier opening is not applied to a
    // later one; and whether the loss of this opening was already reported.
    quint64 opening_ = 0;
    bool lossReported_ = false;
};
