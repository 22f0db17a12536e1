/*
 * Moves four workstation settings between Setup.ini and the program through a ProfileFile made
 * anew for each call, so nothing is cached. Read() hands out plain text; ToInt() turns a text into
 * a number later, where a bad value can be reported with its place.
 */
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

int ToInt(const QString& key, const QString& value)
{
    try {
        return StrToInt(value);
    } catch (const ConversionError& e) {
        QString where = QStringLiteral("설정 파일 %1 의 [%2] %3=%4").arg(Path(), Section, key, value);
        // Read() gives an empty text for a missing section or key, hence the added hint; a missing
        // file gets none.
        if (value.isEmpty() && Exists())
            where += QStringLiteral("\n([%1] 구역이나 %2 항목이 없습니다. 설정화면에서 다시 저장하십시요.)")
                         .arg(Section, key);
        throw ConversionError(e.text() + u'\n' + where);
    }
}

void Write(int portIndex, int speedIndex, const QString& onlineCode, const QString& lamp)
{
    ProfileFile f(Path(), "windows-949");
    QString error;
    // Loading first keeps the other lines; going on after a failure would save these four keys
    // alone.
    if (!f.load(&error))
        throw ConfigError(QStringLiteral("설정파일을 읽을 수 없습니다: %1\n%2").arg(f.path(), error));
    // List positions are stored, not names: 2 is COM3 in ControllerLink::PortNames.
    f.writeString(Section, QStringLiteral("PORT"), QString::number(portIndex));
    f.writeString(Section, QStringLiteral("SPEED"), QString::number(speedIndex));
    f.writeString(Section, QStringLiteral("ONLINECODE"), onlineCode.trimmed());
    f.writeString(Section, QStringLiteral("LAMP"), lamp.trimmed());
    if (!f.save(&error))
        throw ConfigError(QStringLiteral("설정파일을 저장할 수 없습니다: %1\n%2").arg(f.path(), error));
}

}  // namespace setupini
