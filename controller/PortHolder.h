#pragma once
// Who holds a serial device open, for the reports that would otherwise only say that the port
// cannot be opened.
#include <QString>

struct PortHolder {
    qint64 pid = 0;
    QString program;  // the process's program name, when known
    QString user;     // the process's user, when known

    // "프로세스 1234 (tagstation, 사용자 kiosk)".
    QString describe() const;
};

// The live process that holds `device`: from the lock file a serial port of Qt leaves while
// it has the device open (LCK..<name> in the system's lock folders), else from the open files
// of the processes (/proc, on Linux: all of them for root, one's own otherwise). A pid of 0
// when none is found.
PortHolder FindPortHolder(const QString& device);
