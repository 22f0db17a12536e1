#include "config/SetupIni.h"

#include "config/ProfileFile.h"
#include "config/Errors.h"

#include <QDir>
#include <QFileInfo>

namespace setupini {

QString Path()
{
    return QDir::currentPath() + QStringLiteral("/Setup.ini");
}

bool Exists()
{
    return QFileInfo(Path()).isFile();
}

Values Read()
{
    ProfileFile f(Path(), "windows-949");
    QString error;
    if (!f.load(&error))
        throw ConfigError(QStringLiteral("설정파일을 읽을 수 없습니다: %1\n%2").arg(f.path(), error));
    Values v;
    v.port = f.readString(Section, QStringLiteral("PORT"));
    v.speed = f.readString(Section, QStringLiteral("SPEED"));
    v.onlineCode = f.readString(Section, QStringLiteral("ONLINECODE"));
    v.lamp = f.readString(Section, QStringLiteral("LAMP"));
    return v;
}

void Write(int portIndex, int speedIndex, const QString& onlineCode, const QString& lamp)
{
    ProfileFile f(Path(), "windows-949");
    QString error;
    if (!f.load(&error))
        throw ConfigError(QStringLiteral("설정파일을 읽을 수 없습니다: %1\n%2").arg(f.path(), error));
    f.writeString(Section, QStringLiteral("PORT"), QString::number(portIndex));
    f.writeString(Section, QStringLiteral("SPEED"), QString::number(speedIndex));
    f.writeString(Section, QStringLiteral("ONLINECODE"), onlineCode.trimmed());
    f.writeString(Section, QStringLiteral("LAMP"), lamp.trimmed());
    if (!f.save(&error))
        throw ConfigError(QStringLiteral("설정파일을 저장할 수 없습니다: %1\n%2").arg(f.path(), error));
}

} // namespace setupini
