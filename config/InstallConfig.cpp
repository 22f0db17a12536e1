#include "config/InstallConfig.h"

#include "config/ProfileFile.h"
#include "config/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

QString InstallConfig::DefaultPath()
{
    const QString env = qEnvironmentVariable("TAGSTATION_INI");
    if (!env.isEmpty())
        return env;
    return QDir::currentPath() + QStringLiteral("/tagstation.ini");
}

InstallConfig InstallConfig::Load(const QString& path)
{
    InstallConfig c;
    c.path = QFileInfo(path).absoluteFilePath();
    const QFileInfo info(c.path);
    if (!info.isFile())
        throw ConfigError(QStringLiteral("설치 파일이 없습니다: %1\n(TAGSTATION_INI 환경변수로 위치를 지정할 수 있습니다)").arg(c.path));
    ProfileFile f(c.path, "UTF-8");
    QString error;
    if (!f.load(&error) || !info.isReadable())
        throw ConfigError(QStringLiteral("설치 파일을 읽을 수 없습니다: %1\n%2").arg(c.path, error));

    const QString db = QStringLiteral("database");
    c.driver = f.readString(db, QStringLiteral("driver"), QStringLiteral("sqlite")).toLower();
    if (c.driver != u"sqlite" && c.driver != u"odbc" && c.driver != u"postgres")
        throw ConfigError(QStringLiteral("알 수 없는 데이터베이스 드라이버입니다: '%1' (%2)\n사용할 수 있는 값: sqlite, odbc, postgres")
                              .arg(c.driver, c.path));
    c.database = f.readString(db, QStringLiteral("database"));
    if (c.driver == u"sqlite") {
        if (c.database.isEmpty())
            throw ConfigError(QStringLiteral("설치 파일에 데이터베이스 파일이 지정되지 않았습니다: %1 [database] database").arg(c.path));
        if (QFileInfo(c.database).isRelative())
            c.database = QDir(info.absolutePath()).absoluteFilePath(c.database);
    } else if (c.database.isEmpty()) {
        c.database = QStringLiteral("auction");
    }
    c.dsn = f.readString(db, QStringLiteral("dsn"), QStringLiteral("auc"));
    c.host = f.readString(db, QStringLiteral("host"));
    c.port = StrToIntDef(f.readString(db, QStringLiteral("port")), 0);
    c.user = f.readString(db, QStringLiteral("user"));

    const QString filePassword = f.readString(db, QStringLiteral("password"));
    // A password may also stand inside a connection string (Pwd=..., Password=...).
    static const QRegularExpression secretInDsn(QStringLiteral("(^|;)\\s*(pwd|password)\\s*="),
                                                QRegularExpression::CaseInsensitiveOption);
    if (!filePassword.isEmpty() || c.dsn.contains(secretInDsn)) {
#ifndef Q_OS_WIN
        const QFile::Permissions p = QFile::permissions(c.path);
        if (p & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther))
            throw ConfigError(QStringLiteral("설치 파일에 데이터베이스 암호가 있는데 다른 사용자도 읽을 수 있습니다: %1\n"
                                             "파일 권한을 소유자만 읽도록 바꾸십시오 (chmod 600), "
                                             "또는 암호를 TAGSTATION_DB_PASSWORD 환경변수로 주십시오.")
                                  .arg(c.path));
#endif
        c.password = filePassword;
    }
    if (qEnvironmentVariableIsSet("TAGSTATION_DB_PASSWORD"))
        c.password = qEnvironmentVariable("TAGSTATION_DB_PASSWORD");

    for (const QString& k : f.keys(QStringLiteral("ports")))
        c.ports.insert(k.toUpper(), f.readString(QStringLiteral("ports"), k));

    const QString code = f.readString(QStringLiteral("station"), QStringLiteral("settings_code"));
    if (!code.isEmpty())
        c.settingsCode = code;
    return c;
}

QString InstallConfig::PortDevice(const QString& comName) const
{
    const QString key = comName.toUpper();
    const auto it = ports.constFind(key);
    if (it != ports.constEnd() && !it.value().isEmpty())
        return it.value();
#ifdef Q_OS_WIN
    return comName;
#else
    if (key.startsWith(u"COM")) {
        bool ok = false;
        const int n = key.mid(3).toInt(&ok);
        if (ok && n >= 1)
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
    return comName;
#endif
}
