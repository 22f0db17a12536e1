/*
 * Simulates a serial line in memory: injected bytes queue until read, while opens, closes and
 * writes are recorded for tests to compare.
 */
#include "tests/common/FakePort.h"

bool FakePort::open(const QString& device, qint32 baudRate, QString* error)
{
    const QString refusal = refused_.value(device);
    if (!refusal.isEmpty()) {
        ++failedOpens;
        if (error)
            *error = refusal;
        return false;
    }
    // A refused open has already returned, so it leaves the current line up.
    if (open_)
        close();
    open_ = true;
    device_ = device;
    baud_ = baudRate;
    opens.append({device, baudRate});
    return true;
}

void FakePort::close()
{
    if (!open_)
        return;
    open_ = false;
    ++closes;
}

void FakePort::setBaudRate(qint32 baudRate)
{
    if (!open_ || baudRate == baud_)
        return;
    baud_ = baudRate;
    speedChanges.append(baudRate);
}

QByteArray FakePort::read(qint64 maxBytes)
{
    if (!open_ || input_.isEmpty())
        return QByteArray();
    const QByteArray out = input_.left(qsizetype(maxBytes));
    // 1500 queued bytes read by 1024 give 1024, then 476; readSizes still gets 1024 twice.
    input_.remove(0, out.size());
    readSizes.append(maxBytes);
    return out;
}

void FakePort::write(const QByteArray& bytes)
{
    if (open_)
        writes.append(bytes);
}

void FakePort::inject(const QByteArray& bytes)
{
    input_.append(bytes);
    if (open_)
        emit readyRead();
}

void FakePort::loseLine(const QString& error)
{
    // open_ stays true; closing is left to the signal's receiver.
    emit lineLost(error);
}

void FakePort::unplug()
{
    // Refused before the signal, so a reopen tried from a lineLost slot already fails.
    refuse(device_, QStringLiteral("No such file or directory"));
    loseLine();
}
