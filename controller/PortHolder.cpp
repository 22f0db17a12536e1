/*
 * Finds which live process holds a serial device and words it for a message. FindPortHolder first
 * looks for a lock file, which names the pid directly, and only when that gives nobody searches
 * the open files under /proc. Both ways use describeProcess to add the program and user where the
 * system tells them.
 */
#include "controller/PortHolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#endif

namespace {

// Signal 0 sends nothing and only tests that the process exists; EPERM means it exists but belongs
// to another user. The pid is checked first, because kill takes 0 and negative numbers as groups
// of processes.
bool alive(qint64 pid)
{
#ifdef Q_OS_UNIX
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
#else
    return pid > 0;
#endif
}

// Fills in what /proc tells of the process: its program and its user.
void describeProcess(PortHolder& h)
{
#ifdef Q_OS_LINUX
    const QString proc = QStringLiteral("/proc/%1").arg(h.pid);
    QFile comm(proc + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly))
        h.program = QString::fromLocal8Bit(comm.readAll()).trimmed();
    struct stat st;
    if (::stat(QFile::encodeName(proc).constData(), &st) == 0) {
        const passwd* pw = ::getpwuid(st.st_uid);
        h.user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(st.st_uid);
    }
#else
    Q_UNUSED(h);
#endif
}

// Qt's serial port names its lock after the device: the path without "/dev/", slashes
// turned into underscores, after "LCK..", in the first usable of these folders.
PortHolder fromLockFile(const QString& device)
{
    // /dev/ttyUSB0 is looked for as LCK..ttyUSB0, /dev/pts/3 as LCK..pts_3.
    QString name = device.startsWith(QStringLiteral("/dev/")) ? device.mid(5) : device;
    name.replace(u'/', u'_');
    const QStringList folders{QStringLiteral("/var/lock"),
                              QStringLiteral("/etc/locks"),
                              QStringLiteral("/var/spool/locks"),
                              QStringLiteral("/var/spool/uucp"),
                              QStringLiteral("/tmp"),
                              QStringLiteral("/var/tmp"),
                              QStringLiteral("/var/lock/lockdev"),
                              QStringLiteral("/run/lock"),
                              QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(QStringLiteral("LCK..") + name);
        if (!QFileInfo::exists(path))
            continue;
        qint64 pid = 0;
        QString host, app;
        // A lock left by a process that has ended is passed over, and the search goes on in the
        // next folder.
        if (QLockFile(path).getLockInfo(&pid, &host, &app) && alive(pid)) {
            PortHolder h;
            h.pid = pid;
            describeProcess(h);
            if (h.program.isEmpty())
                h.program = app;
            return h;
        }
    }
    return {};
}

// A process with the device among its open files.
PortHolder fromOpenFiles(const QString& device)
{
    PortHolder h;
#ifdef Q_OS_LINUX
    // The fd links name the real device, so a symbolic link to it has to be resolved before
    // comparing. A device that does not exist gives an empty path.
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return h;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == QCoreApplication::applicationPid())
            continue;
        const QDir fds(proc.filePath(entry + QStringLiteral("/fd")));
        // QDir::System is needed for device files to be listed. An fd folder that may not be read
        // gives an empty list, so that process is passed over.
        for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            if (fd.symLinkTarget() == target) {
                h.pid = pid;
                describeProcess(h);
                return h;
            }
        }
    }
#else
    Q_UNUSED(device);
#endif
    return h;
}

}  // namespace

QString PortHolder::describe() const
{
    QStringList about;
    if (!program.isEmpty())
        about << program;
    if (!user.isEmpty())
        about << QStringLiteral("사용자 %1").arg(user);
    const QString head = QStringLiteral("프로세스 %1").arg(pid);
    // Both texts go into one arg call, so a percent sign in a program name is not taken for a
    // placeholder.
    return about.isEmpty() ? head : QStringLiteral("%1 (%2)").arg(head, about.join(QStringLiteral(", ")));
}

PortHolder FindPortHolder(const QString& device)
{
    if (PortHolder h = fromLockFile(device); h.pid > 0)
        return h;
    return fromOpenFiles(device);
}
