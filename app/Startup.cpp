#include "app/Startup.h"

#include "config/Errors.h"
#include "ui/Messages.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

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

double FitFactor(const QSize& available, bool fullscreen)
{
    const QSize room = fullscreen ? available : available - FrameAllowance;
    if (room.width() <= 0 || room.height() <= 0)
        return 1.0;
    const double f = std::min(double(room.width()) / LargestWindow.width(),
                              double(room.height()) / LargestWindow.height());
    return std::clamp(std::floor(f * 100.0) / 100.0, 0.5, 4.0);
}

double ApplyDisplayScale(const DisplaySettings& display, int argc, char** argv)
{
    double factor = display.factor;
    if (display.fit) {
        // The screen's size as the system's own scaling leaves it; the factor goes on top.
        qunsetenv("QT_SCALE_FACTOR");
        QSize available;
        {
            // The probe takes out the toolkit's own arguments: it gets a copy.
            std::vector<char*> args(argv, argv + argc);
            args.push_back(nullptr);
            int n = argc;
            QGuiApplication probe(n, args.data());
            if (QScreen* s = QGuiApplication::primaryScreen())
                available = display.fullscreen ? s->geometry().size() : s->availableGeometry().size();
        }
        factor = available.isValid() ? FitFactor(available, display.fullscreen) : 1.0;
    }
    if (factor != 1.0)
        qputenv("QT_SCALE_FACTOR", QByteArray::number(factor, 'g', 4));
    return factor;
}

QWidget* ShowBlackBackdrop()
{
    auto* w = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
    w->setWindowTitle(QStringLiteral("tagstation"));
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Qt::black);
    w->setPalette(p);
    w->setAutoFillBackground(true);
    if (QScreen* s = QGuiApplication::primaryScreen())
        w->setGeometry(s->geometry());
    w->showFullScreen();
    return w;
}

} // namespace startup
