/*
 * Keeps one row per operator in an SQLite table and works out and compares the password hashes
 * stored there. The constructor sets the file's mode before SQLite opens it, then makes the table;
 * Keep, Find and Forget look the connection up again by its name, and a failed statement becomes a
 * DbError. Find returns a row whatever its age or password: the caller has to ask both Matches and
 * FreshAt. Those two touch no file.
 */
#include "db/OperatorCache.h"

#include "config/Errors.h"

#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace journal {

namespace {

const QString kCreate = QStringLiteral("create table if not exists operator_login ("
                                       " per_cd text primary key,"
                                       " per_nm text not null,"
                                       " method text not null,"
                                       " iterations integer not null,"
                                       " salt blob not null,"
                                       " hash blob not null,"
                                       " online_at text not null)");

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

[[noreturn]] void fail(const QString& path, const QString& what)
{
    throw DbError(QStringLiteral("작업 기록 파일의 사용자 기록을 쓰거나 읽을 수 없습니다: %1\n%2").arg(path, what));
}

[[noreturn]] void fail(const QString& path, const QSqlError& e)
{
    fail(path, e.text());
}

// The text carries the UTC mark, so Find reads back the same moment whatever the station's time
// zone.
QString stamp(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

#ifndef Q_OS_WIN
// The station's group owns the working folder's files (setgid): its members share them.
bool stationGroup(gid_t gid)
{
    const group* g = ::getgrgid(gid);
    return g && std::strcmp(g->gr_name, "tagstation") == 0;
}

mode_t privateMode(gid_t gid)
{
    return stationGroup(gid) ? 0660 : 0600;
}

// One file, when it exists, set to its private mode.
void tighten(const QString& path, const QString& shownPath)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    // lstat does not follow a symbolic link, so a link is refused by the regular-file test below
    // instead of having its target's mode changed.
    if (::lstat(p.constData(), &st) != 0) {
        // A missing file is normal here: the side files come and go with SQLite's journal mode.
        if (errno == ENOENT)
            return;
        fail(shownPath, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISREG(st.st_mode))
        fail(shownPath, QStringLiteral("일반 파일이 아닙니다: %1").arg(path));
    const mode_t want = privateMode(st.st_gid);
    if ((st.st_mode & 07777) == want)
        return;
    // A failed chmod matters only if group or others hold bits beyond the wanted mode. With 0660
    // wanted, 0640 leaves nothing over and passes, while 0644 leaves 0004 and is refused; with
    // 0600 wanted, 0640 leaves 0040 and is refused too.
    if (::chmod(p.constData(), want) != 0 && (st.st_mode & 0077 & ~want) != 0)
        fail(shownPath, QStringLiteral("다른 사용자도 읽을 수 있는데 권한을 바꿀 수 없습니다 (%1): %2")
                            .arg(QString::fromLocal8Bit(std::strerror(errno)), path));
}
#endif

}  // namespace

QByteArray PasswordHash::Derive(const QString& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations,
                                              kHashBytes);
}

PasswordHash PasswordHash::Make(const QString& password, int iterations)
{
    PasswordHash h;
    h.iterations = iterations;
    h.salt.resize(kSaltBytes);
    // Filled as 32-bit words, 16 / 4 = 4 of them, so kSaltBytes has to stay a multiple of 4.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(h.salt.data()), kSaltBytes / 4);
    h.hash = Derive(password, h.salt, iterations);
    return h;
}

bool PasswordHash::Matches(const QString& password) const
{
    // A damaged or foreign row counts as a wrong password, not an error. The size test also keeps
    // the loop below inside the stored hash.
    if (method != QLatin1String(Method) || iterations < 1 || salt.isEmpty() || hash.size() != kHashBytes)
        return false;
    const QByteArray d = Derive(password, salt, iterations);
    // Differences are gathered over all bytes without an early exit, so the time taken does not
    // tell how many leading bytes agreed.
    unsigned char diff = 0;
    for (int i = 0; i < kHashBytes; ++i)
        diff |= static_cast<unsigned char>(d[i] ^ hash[i]);
    return diff == 0;
}

bool KeptOperator::FreshAt(const QDateTime& now, int days) const
{
    if (days <= 0 || !onlineAt.isValid())
        return false;
    // Negative when onlineAt lies after now. With days = 7, an age of 604800 seconds still passes
    // and 604801 does not; at the other end -86400 is the last that passes.
    const qint64 age = onlineAt.secsTo(now);
    return age <= qint64(days) * 86400 && age >= -86400;
}

void OperatorCache::KeepPrivate(const QString& path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
#else
    const QByteArray p = QFile::encodeName(path);
    // O_EXCL makes the file only when it is missing, already at 0600; an existing one gives EEXIST
    // and is left to tighten. The group is known only once the file exists, so any widening to
    // 0660 follows from fstat.
    const int fd = ::open(p.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0)
            ::fchmod(fd, privateMode(st.st_gid));
        ::close(fd);
    } else if (errno != EEXIST) {
        fail(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    // A file just made passes through here as well, so its mode is tried again if the fchmod had
    // no effect.
    for (const char* side : {"", "-wal", "-shm", "-journal"})
        tighten(path + QLatin1String(side), path);
#endif
}

OperatorCache::OperatorCache(const QString& path)
    : path_(path), name_(QStringLiteral("tagstation-operators-%1").arg(quintptr(this)))
{
    // Must come before the open, because SQLite gives the side files it creates the mode of the
    // database file.
    KeepPrivate(path);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db.setDatabaseName(path);
    auto refuse = [&](const QSqlError& e) {
        // Qt wants no handle left on a connection when it is removed, so this one is emptied
        // first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
        fail(path, e);
    };
    if (!db.open())
        refuse(db.lastError());
    QSqlQuery q(db);
    // The journal's own connection chooses the file's journal mode; this one only waits for it.
    for (const QString& s :
         {QStringLiteral("pragma busy_timeout = 5000"), QStringLiteral("pragma synchronous = full"), kCreate}) {
        if (!q.exec(s)) {
            // The error is copied before the query is reset, since the query holds it and also
            // keeps the connection in use.
            const QSqlError e = q.lastError();
            q = QSqlQuery();
            refuse(e);
        }
    }
}

OperatorCache::~OperatorCache()
{
    {
        // The inner scope ends this handle before removeDatabase; passing false keeps a closed
        // connection from being opened just to be closed.
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

// per_cd is the primary key, so a second login replaces the whole row, salt and count included.
// The statement commits by itself, and synchronous = full makes that commit wait for the disk.
void OperatorCache::Keep(const KeptOperator& op)
{
    QSqlQuery q(QSqlDatabase::database(name_, false));
    q.prepare(QStringLiteral("insert or replace into operator_login (per_cd, per_nm, method, iterations, salt, hash, "
                             "online_at) values (?, ?, ?, ?, ?, ?, ?)"));
    // The values go in by position and must keep the order of the column list above.
    for (const QVariant& v : QVariantList{op.userNo, op.userName, op.password.method, op.password.iterations,
                                          op.password.salt, op.password.hash, stamp(op.onlineAt)})
        q.addBindValue(v);
    if (!q.exec())
        fail(path_, q.lastError());
}

std::optional<KeptOperator> OperatorCache::Find(const QString& userNo) const
{
    QSqlQuery q(QSqlDatabase::database(name_, false));
    q.prepare(QStringLiteral(
        "select per_cd, per_nm, method, iterations, salt, hash, online_at from operator_login where per_cd = ?"));
    q.addBindValue(userNo);
    if (!q.exec())
        fail(path_, q.lastError());
    if (!q.next())
        return std::nullopt;
    KeptOperator op;
    op.userNo = q.value(0).toString();
    op.userName = q.value(1).toString();
    op.password.method = q.value(2).toString();
    op.password.iterations = q.value(3).toInt();
    op.password.salt = q.value(4).toByteArray();
    op.password.hash = q.value(5).toByteArray();
    // A stamp that cannot be parsed gives an invalid time, which FreshAt refuses.
    op.onlineAt = QDateTime::fromString(q.value(6).toString(), Qt::ISODateWithMs);
    return op;
}

// Deleting a number that has no row succeeds quietly.
void OperatorCache::Forget(const QString& userNo)
{
    QSqlQuery q(QSqlDatabase::database(name_, false));
    q.prepare(QStringLiteral("delete from operator_login where per_cd = ?"));
    q.addBindValue(userNo);
    if (!q.exec())
        fail(path_, q.lastError());
}

}  // namespace journal
