#pragma once
// The operators who logged in on this station with the server's answer, kept in the journal
// file so that one of them can log in while the server does not answer ([database]
// offline=journal). Per operator: the number and the name, a salted slow hash of the password
// and when the server last let the operator in. The password itself is never written anywhere.
//
// The hash is PBKDF2-HMAC-SHA256 with a random salt of its own (from the system's generator)
// and the iteration count kept beside it, so that a later, higher count reads the older rows.
// Working out a hash takes a good part of a second on purpose: it is pure and may run on any
// thread, while the file is read and written on the thread that opened it.
//
// The file holds these hashes, so it is kept from other users: mode 0600, or 0660 when its group
// is the station's group (tagstation, given by the setgid working folder of the package). A file
// made here is made so; an existing one (and SQLite's side files beside it) is tightened; one
// that cannot be tightened is refused.
//
// One connection of its own, opened and used on the thread that made it.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace journal {

struct PasswordHash {
    static constexpr const char* Method = "pbkdf2-sha256";
    // About 0.8 s on the build machine's cores.
    static constexpr int DefaultIterations = 310000;

    QString method = QString::fromLatin1(Method);
    int iterations = DefaultIterations;
    QByteArray salt;  // 16 random bytes
    QByteArray hash;  // 32 bytes

    // The hash of a password with a new random salt. Slow.
    static PasswordHash Make(const QString& password, int iterations = DefaultIterations);
    // The password gives this hash (compared in constant time). Slow. False for a method or
    // a count this station does not know.
    bool Matches(const QString& password) const;
    // PBKDF2-HMAC-SHA256 of the password's UTF-8 bytes.
    static QByteArray Derive(const QString& password, const QByteArray& salt, int iterations);
};

struct KeptOperator {
    QString userNo;    // per_cd
    QString userName;  // per_nm
    PasswordHash password;
    QDateTime onlineAt;  // the last login the server answered (UTC)

    // The server let the operator in no more than `days` days before `now`. A time after `now`
    // (the station's clock set back since) counts as fresh only up to a day ahead.
    bool FreshAt(const QDateTime& now, int days) const;
};

class OperatorCache {
public:
    // Opens the file (creating it, and the table, when missing) and keeps it from other users.
    // Throws DbError.
    explicit OperatorCache(const QString& path);
    ~OperatorCache();
    OperatorCache(const OperatorCache&) = delete;
    OperatorCache& operator=(const OperatorCache&) = delete;

    QString path() const { return path_; }

    // Makes or replaces the operator's row; on the disk when it returns. Throws DbError.
    void Keep(const KeptOperator& op);
    // Throws DbError.
    std::optional<KeptOperator> Find(const QString& userNo) const;
    // Throws DbError.
    void Forget(const QString& userNo);

    // The file and the side files SQLite keeps beside it (-wal, -shm, -journal) that exist,
    // set to 0600, or 0660 when the file's group is tagstation; the file made so (empty) when
    // it does not exist. Throws DbError when a file stays readable or writable by others. Does
    // nothing on Windows (the working folder's own rights hold there).
    static void KeepPrivate(const QString& path);

private:
    QString path_;
    QString name_;
};

}  // namespace journal
