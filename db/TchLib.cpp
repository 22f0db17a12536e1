#include "db/TchLib.h"

#include "config/Errors.h"
#include "db/RunValues.h"
#include "db/Sql.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

bool IsAlreadyRunning()
{
    return IsAlreadyRunning(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

bool IsAlreadyRunning(const QString& name)
{
#ifdef Q_OS_WIN
    // A named mutex owned until the process ends.
    const QString n = QStringLiteral("Local\\") + name;
    HANDLE h = CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(n.utf16()));
    if (h && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return true;
    }
    return false;
#else
    // A lock file in the temporary folder, held for the life of the process. QLockFile
    // recognises the lock of a process that has died and takes it over.
    static std::unique_ptr<QLockFile> held;
    const QString safe = QString(name).replace(u'/', u'_');
    auto lock = std::make_unique<QLockFile>(QDir::temp().absoluteFilePath(safe + QStringLiteral(".lock")));
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        held = std::move(lock);
        return false;
    }
    return lock->error() == QLockFile::LockFailedError;
#endif
}

namespace {
const QString kUserStatement = QStringLiteral(
    "select per_class, per_cd, per_nm, per_sec from aucperson where per_cd = :per_cd");
const QString kUserPasswordStatement = QStringLiteral(
    "select per_class, per_cd, per_nm, per_sec from aucperson where per_cd = :per_cd and per_sec = :per_sec");
const QString kServerDateStatement = QStringLiteral("select getdate() as sysdate");
} // namespace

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
    return t;
}

void LoadServerDate()
{
    try {
        ServerDate = GetServerDate();
    } catch (const std::exception&) {
        // ServerDate keeps its value.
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
