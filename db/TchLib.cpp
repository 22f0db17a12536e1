#include "db/TchLib.h"

#include <atomic>

#include "config/Errors.h"
#include "db/RunValues.h"
#include "db/Sql.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/sysmacros.h>
#endif
#endif

bool IsAlreadyRunning(GuardHolder* holder)
{
    return IsAlreadyRunning(QFileInfo(QCoreApplication::applicationFilePath()).fileName(), holder);
}

#ifdef Q_OS_WIN

bool IsAlreadyRunning(const QString& name, GuardHolder* holder)
{
    // A named mutex owned until the process ends.
    const QString n = QStringLiteral("Local\\") + name;
    HANDLE h = CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(n.utf16()));
    if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        if (holder)
            *holder = GuardHolder{};
        return true;
    }
    return false;
}

#else

namespace {

// The guard's descriptors, open (and locked) until the process ends: the kernel drops the lock
// with the process, however it ends.
std::vector<int>& heldGuards()
{
    static std::vector<int> fds;
    return fds;
}

// The process that holds a whole-file lock on the file, as the kernel lists it.
qint64 pidFromKernelLocks(const struct stat& st)
{
#ifdef Q_OS_LINUX
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131073 0 EOF"; waiters are listed with "->".
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    for (QByteArray line = locks.readLine(); !line.isEmpty(); line = locks.readLine()) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 6 && f[1] == "FLOCK" && f[5] == file)
            return f[4].toLongLong();
    }
#else
    Q_UNUSED(st);
#endif
    return 0;
}

QString userOfProcess(qint64 pid)
{
#ifdef Q_OS_LINUX
    struct stat st;
    if (pid > 0 && ::stat(QByteArray("/proc/") + QByteArray::number(pid), &st) == 0) {
        if (const passwd* pw = ::getpwuid(st.st_uid))
            return QString::fromLocal8Bit(pw->pw_name);
        return QString::number(st.st_uid);
    }
#else
    Q_UNUSED(pid);
#endif
    return QString();
}

// Opens the lock file, making it when it is missing. Writable for every user when this process
// makes it, so that a station of any user can take it over; one that only reads it still locks
// it. Never follows a link (the temporary folder is everyone's). -1 when it cannot be opened.
int openGuardFile(const QByteArray& path, bool* writable)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        *writable = fd >= 0;
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
            fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0)
            return fd;
        if (errno != ENOENT)
            return -1;
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::fchmod(fd, 0666);  // the creator's umask would keep other users out
            *writable = true;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        // Made by another process in the meantime: open that one.
    }
    return -1;
}

}  // namespace

bool IsAlreadyRunning(const QString& name, GuardHolder* holder)
{
    // A whole-file lock (flock) on a file of the temporary folder named after the program. The
    // lock belongs to the open file, so it ends with the process that holds it, whoever that
    // was and however it ended; the file itself may stay.
    const QString safe = QString(name).replace(u'/', u'_');
    const QByteArray path = QFile::encodeName(QDir::temp().absoluteFilePath(safe + QStringLiteral(".lock")));
    bool writable = false;
    const int fd = openGuardFile(path, &writable);
    if (fd < 0)
        return false;  // no guard can be made: the program runs without one
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (writable) {
            // The holder's process id, for systems that do not list their locks.
            const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
                // Only a hint for others; the lock is what counts.
            }
        }
        heldGuards().push_back(fd);
        return false;
    }
    const bool held = errno == EWOULDBLOCK;
    if (held && holder) {
        holder->pid = pidFromKernelLocks(st);
        if (holder->pid <= 0) {
            char buf[32] = {};
            const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
            holder->pid = n > 0 ? QByteArray(buf, int(n)).trimmed().toLongLong() : 0;
        }
        holder->user = userOfProcess(holder->pid);
    }
    ::close(fd);
    return held;
}

#endif

namespace {
const QString kUserStatement = QStringLiteral(
    "select per_class, per_cd, per_nm, per_sec from aucperson where per_cd = :per_cd");
const QString kUserPasswordStatement = QStringLiteral(
    "select per_class, per_cd, per_nm, per_sec from aucperson where per_cd = :per_cd and per_sec = :per_sec");
const QString kServerDateStatement = QStringLiteral("select getdate() as sysdate");
}  // namespace

bool UserExists(const QString& userNo)
{
    SqlQuery q(kUserStatement);
    q.bindText(QStringLiteral("per_cd"), userNo);
    q.exec();
    return q.next();
}

bool CheckUserPassword(const QString& userNo, const QString& password)
{
    SqlQuery q(kUserPasswordStatement);
    q.bindText(QStringLiteral("per_cd"), userNo);
    q.bindText(QStringLiteral("per_sec"), password);
    q.exec();
    if (!q.next())
        return false;
    LoginUserId = q.text(QStringLiteral("per_cd"));
    LoginUserName = q.text(QStringLiteral("per_nm"));
    return true;
}

namespace {
std::atomic<qint64> clockOffsetMs{0};
std::atomic<bool> clockOffsetKnown{false};
}  // namespace

std::optional<qint64> LastServerClockOffsetMs()
{
    if (!clockOffsetKnown.load())
        return std::nullopt;
    return clockOffsetMs.load();
}

QDateTime GetServerDate()
{
    SqlQuery q(kServerDateStatement);
    q.exec();
    if (!q.next())
        throw DbError(QStringLiteral("서버 시각을 읽을 수 없습니다 (결과 없음)"));
    const QVariant v = q.value(QStringLiteral("sysdate"));
    QDateTime t = v.toDateTime();
    if (!t.isValid())
        t = QDateTime::fromString(v.toString().trimmed().replace(u' ', u'T'), Qt::ISODateWithMs);
    if (!t.isValid())
        throw DbError(QStringLiteral("서버 시각을 알 수 없는 형식입니다: %1").arg(v.toString()));
    clockOffsetMs = QDateTime::currentDateTime().msecsTo(t);
    clockOffsetKnown = true;
    return t;
}

bool LoadServerDate(QString* error)
{
    try {
        ServerDate = GetServerDate();
        return true;
    } catch (const std::exception& e) {
        // ServerDate keeps its value.
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
}

int QueryToList(const QString& statement, const SqlParams& params)
{
    ResultList.clear();
    SqlQuery q(statement);
    for (const auto& [name, value] : params)
        q.bind(name, value);
    q.exec();
    int rows = 0;
    const int cols = q.columnCount();
    while (q.next()) {
        for (int i = 0; i < cols; ++i)
            ResultList.append(VariantToText(q.value(i)));
        ++rows;
    }
    return rows;
}
