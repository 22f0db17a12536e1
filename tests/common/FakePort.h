#pragma once
// A port for tests: records what is opened and written, hands out injected bytes, and can
// refuse to open or lose its line on demand.
#include "controller/Port.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

class FakePort : public IPort {
    Q_OBJECT
public:
    using IPort::IPort;

    bool open(const QString& device, qint32 baudRate, QString* error) override;
    void close() override;
    bool isOpen() const override { return open_; }
    QString device() const override { return open_ ? device_ : QString(); }
    void setBaudRate(qint32 baudRate) override;
    qint32 baudRate() const override { return baud_; }
    qint64 bytesAvailable() const override { return open_ ? input_.size() : 0; }
    QByteArray read(qint64 maxBytes) override;
    void write(const QByteArray& bytes) override;

    // Bytes arrive from the controller: queued, and readyRead is emitted when the port is open.
    void inject(const QByteArray& bytes);
    // The other end goes away.
    void loseLine(const QString& error = QStringLiteral("Input/output error"));
    // Opening `device` fails with `error` (an empty error lets it open again).
    void refuse(const QString& device, const QString& error) { refused_[device] = error; }
    // A USB-serial adapter pulled: the line of the open device is lost, and the device does
    // not open again until it is plugged back in.
    void unplug();
    void plugBack(const QString& device) { refuse(device, QString()); }

    QList<QPair<QString, qint32>> opens;  // every successful open: device and speed
    int failedOpens = 0;
    int closes = 0;              // closes of an open port
    QList<qint32> speedChanges;  // setBaudRate on the open port
    QList<QByteArray> writes;    // every write, in order
    QList<qint64> readSizes;     // the maxBytes of every read that returned bytes

private:
    bool open_ = false;
    QString device_;
    qint32 baud_ = 0;
    QByteArray input_;
    QMap<QString, QString> refused_;
};
