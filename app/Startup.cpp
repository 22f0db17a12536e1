#include "app/Startup.h"

#include "config/Errors.h"
#include "ui/Messages.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

namespace startup {

bool LoadKoreanTranslation(QCoreApplication& app)
{
    auto* t = new QTranslator(&app);
    if (!t->load(QLocale(QLocale::Korean, QLocale::SouthKorea), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    return true;
}

QString ShortenLines(const QString& text, int width)
{
    QStringList lines = text.split(u'\n');
    for (QString& l : lines) {
        if (l.size() > width)
            l = l.left(width * 2 / 3) + QStringLiteral(" … ") + l.right(width / 3 - 3);
    }
    return lines.join(u'\n');
}

std::optional<InstallConfig> LoadInstallation(const QString& path)
{
    try {
        InstallConfig c = InstallConfig::Load(path);
        if (c.driver == u"sqlite" && !QFileInfo(c.database).isFile())
            throw ConfigError(QStringLiteral("데이터베이스 파일이 없습니다: %1\n(설치 파일 %2 의 [database] database)")
                                  .arg(c.database, c.path));
        return c;
    } catch (const ConfigError& e) {
        const QString text = QStringLiteral("프로그램을 시작할 수 없습니다.\n\n") + e.text();
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
        // The whole text went to stderr; the box shows long lines shortened, so it fits a small
        // touch screen and its button stays within reach.
        msg::Show(ShortenLines(text), QStringLiteral("설치 파일 오류"), msg::Icon::Error);
        return std::nullopt;
    }
}

} // namespace startup
