#include "config/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace stationlog {

Q_LOGGING_CATEGORY(lcStation, "tagstation.station")
Q_LOGGING_CATEGORY(lcDb, "tagstation.db")
Q_LOGGING_CATEGORY(lcLink, "tagstation.link")
Q_LOGGING_CATEGORY(lcRegister, "tagstation.register")
Q_LOGGING_CATEGORY(lcSettings, "tagstation.settings")

namespace {

const char* const kPattern = "%{time yyyy-MM-dd hh:mm:ss.zzz} %{type} %{category}: %{message}";

struct State {
    QMutex mutex;
    bool installed = false;
    QtMessageHandler previous = nullptr;
    QString folder;
    int days = 30;
    QDate fileDate;
    QFile file;
    bool failed = false;  // the file could not be written: reported once, then left alone
};

State& state()
{
    static State s;
    return s;
}

// Standard error directly: the message handler must not call itself.
void reportToStderr(const QString& text)
{
    const QByteArray line = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                             + QStringLiteral(" warning tagstation.station: ") + text + u'\n')
                                .toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// Opens a log file for appending. A file it makes is group-writable (0664), whatever the
// umask: in the log folder (setgid, group tagstation) a station of another user of the group
// (the operator after a run as root, or the other way round) writes to it too.
bool openForAppend(QFile& file)
{
    const bool made = !QFileInfo::exists(file.fileName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;
    if (made)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                            | QFileDevice::WriteGroup | QFileDevice::ReadOther);
    return true;
}

// With the mutex held: the file of today open for appending, older files removed at each new
// day. Today's file that this user cannot write (made by another before the files were
// group-writable) gives way to a file of this user's own. False (reported once) when neither
// can be opened.
bool openToday(State& s)
{
    const QDate today = QDate::currentDate();
    if (s.file.isOpen() && s.fileDate == today)
        return true;
    s.file.close();
    if (!QDir().mkpath(s.folder)) {
        s.failed = true;
        reportToStderr(
            QStringLiteral("log folder cannot be made: %1; the station goes on without a log file").arg(s.folder));
        return false;
    }
    s.file.setFileName(DailyFile(s.folder, today));
    if (!openForAppend(s.file)) {
        const QString refused = s.file.fileName();
        const QString why = s.file.errorString();
        s.file.setFileName(DailyFile(s.folder, today, UserName()));
        if (!openForAppend(s.file)) {
            s.failed = true;
            reportToStderr(QStringLiteral("log file cannot be written: %1 (%2); the station goes on without a log file")
                               .arg(s.file.fileName(), s.file.errorString()));
            return false;
        }
        reportToStderr(QStringLiteral("log file cannot be written: %1 (%2); writing %3 instead")
                           .arg(refused, why, s.file.fileName()));
    }
    s.fileDate = today;
    RemoveOldFiles(s.folder, s.days, QDateTime::currentDateTime());
    return true;
}

void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& message)
{
    State& s = state();
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&s.mutex);
        previous = s.previous;
        if (!s.folder.isEmpty() && !s.failed && openToday(s)) {
            const QByteArray line = qFormatLogMessage(type, ctx, message).toUtf8() + '\n';
            if (s.file.write(line) != line.size() || !s.file.flush()) {
                s.failed = true;
                s.file.close();
                reportToStderr(QStringLiteral("log file cannot be written: %1; the station goes on without a log file")
                                   .arg(s.file.fileName()));
            }
        }
    }
    if (previous)
        previous(type, ctx, message);
}

}  // namespace

void Install()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (s.installed)
        return;
    // The journal keeps what the station writes to standard error.
    qputenv("QT_FORCE_STDERR_LOGGING", "1");
    qSetMessagePattern(QString::fromLatin1(kPattern));
    s.previous = qInstallMessageHandler(handler);
    s.installed = true;
}

void Uninstall()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.installed)
        return;
    qInstallMessageHandler(s.previous);
    s.previous = nullptr;
    s.installed = false;
    s.file.close();
    s.folder.clear();
    s.failed = false;
}

bool SetFolder(const QString& folder, int days)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.file.close();
    s.folder = folder;
    s.days = days;
    s.failed = false;
    s.fileDate = QDate();
    if (folder.isEmpty())
        return true;
    return openToday(s);
}

QString DailyFile(const QString& folder, const QDate& date, const QString& user)
{
    const QString name = user.isEmpty() ? QStringLiteral("tagstation-%1.log").arg(date.toString(Qt::ISODate))
                                        : QStringLiteral("tagstation-%1-%2.log").arg(date.toString(Qt::ISODate), user);
    return QDir(folder).filePath(name);
}

QString UserName()
{
#ifdef Q_OS_UNIX
    if (const passwd* pw = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::geteuid());
#else
    const QString name = qEnvironmentVariable("USERNAME");
    return name.isEmpty() ? QStringLiteral("user") : name;
#endif
}

int RemoveOldFiles(const QString& folder, int days, const QDateTime& now)
{
    if (days < 1)
        return 0;
    const QDate today = now.date();
    const QDir dir(folder);
    // tagstation-DATE.log and a user's own tagstation-DATE-USER.log: one day of running each
    // date, last written when the newest of its files was.
    static const QRegularExpression name(QStringLiteral("^tagstation-(\\d{4}-\\d{2}-\\d{2})(-[^/]+)?\\.log$"));
    struct Day {
        QStringList files;
        QDateTime written;
    };
    QMap<QDate, Day> byDate;
    for (const QString& f : dir.entryList({QStringLiteral("tagstation-*.log")}, QDir::Files)) {
        const QRegularExpressionMatch m = name.match(f);
        if (!m.hasMatch())
            continue;
        const QDate d = QDate::fromString(m.captured(1), Qt::ISODate);
        if (!d.isValid())
            continue;
        Day& day = byDate[d];
        day.files << f;
        const QDateTime written = QFileInfo(dir.filePath(f)).lastModified();
        if (!day.written.isValid() || written > day.written)
            day.written = written;
    }
    // Never today's files, nor those written later than now (by a clock that was ahead then,
    // or is behind now). Of the others, the `days` written last are kept whatever the clock
    // says; older ones go once their own last write is more than `days` days ago.
    QList<Day> others;
    for (auto it = byDate.cbegin(); it != byDate.cend(); ++it) {
        if (it.key() == today || it.value().written > now)
            continue;
        others << it.value();
    }
    std::sort(others.begin(), others.end(), [](const Day& a, const Day& b) { return a.written > b.written; });
    const QDate oldestKept = today.addDays(-(days - 1));
    int removed = 0;
    for (qsizetype i = days; i < others.size(); ++i) {
        if (others[i].written.date() >= oldestKept)
            continue;
        for (const QString& f : others[i].files)
            if (QFile::remove(dir.filePath(f)))
                ++removed;
    }
    return removed;
}

QString Redact(const QString& text)
{
    static const QRegularExpression secret(QStringLiteral("\\b(pwd|password|passwd)(\\s*=\\s*)(\\{[^}]*\\}|[^;\\s]*)"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(secret, QStringLiteral("\\1\\2***"));
    return out;
}

}  // namespace stationlog
