/*
 * Prepares the process before its first window, largely through environment variables that Qt,
 * libdbus and the ODBC driver manager read later, so those steps take effect only if they run
 * before the library concerned looks. The display is handled in two stages: MissingDisplay judges
 * the variables alone, while the message handler set by WatchDisplayConnection catches a server
 * that is named but refuses. That handler and its switch share two file-level globals.
 * LoadInstallation turns a ConfigError into an empty result after reporting it, and FitFactor
 * supplies the arithmetic for ApplyDisplayScale.
 */
#include "app/Startup.h"

#include "config/Errors.h"
#include "config/Log.h"
#include "ui/Messages.h"

#include <QCoreApplication>
#include <QDir>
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
#include <cstdlib>
#include <vector>

namespace startup {

namespace {

bool needsDisplay(const QString& platform)
{
    // xcb and wayland (and their variants) need a display; offscreen, minimal, vnc, eglfs,
    // linuxfb ... do not. "wayland;xcb" lists fallbacks: one that does without is enough.
    if (platform.isEmpty())
        return true;
    // An entry that needs no display settles it at once: "xcb;offscreen" gives false,
    // "wayland;xcb" runs through to true.
    for (const QString& entry : platform.split(u';', Qt::SkipEmptyParts)) {
        // Platform options follow a colon, so "offscreen:size=800x600" is judged by "offscreen"
        // alone.
        const QString name = entry.section(u':', 0, 0).trimmed();
        if (!name.startsWith(QStringLiteral("xcb")) && !name.startsWith(QStringLiteral("wayland")))
            return false;
    }
    return true;
}

QtMessageHandler g_beforeWatch = nullptr;
bool g_displayRefused = false;

// Qt reports a refused connection in two messages: a plugin warning with the reason, then a fatal
// one about the platform. The first only sets the flag and is still passed on; the second, with
// the flag set, ends the process here. A fatal message without that warning goes to the previous
// handler.
void displayWatch(QtMsgType type, const QMessageLogContext& ctx, const QString& message)
{
    const QLatin1StringView category(ctx.category ? ctx.category : "");
    if (type != QtFatalMsg
        && ((category.startsWith(QLatin1StringView("qt.qpa.xcb"))
             && message.contains(QStringLiteral("could not connect to display")))
            || (category.startsWith(QLatin1StringView("qt.qpa.wayland"))
                && message.contains(QStringLiteral("wl_display")))))
        g_displayRefused = true;
    if (type == QtFatalMsg && g_displayRefused) {
        const QString display = qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty()
                                    ? QStringLiteral("DISPLAY=") + qEnvironmentVariable("DISPLAY")
                                    : QStringLiteral("WAYLAND_DISPLAY=") + qEnvironmentVariable("WAYLAND_DISPLAY");
        const QString line = QStringLiteral("화면에 연결할 수 없습니다 (%1): 화면 서버가 응답하지 않습니다. "
                                            "화면이 다시 켜지면 서비스가 단말기를 다시 시작합니다.\n")
                                 .arg(display);
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        // _Exit runs no destructors or exit handlers and need not flush stdio, hence the fflush
        // before it.
        std::_Exit(exitstatus::Failed);
    }
    if (g_beforeWatch)
        g_beforeWatch(type, ctx, message);
}

}  // namespace

void KeepOdbcOutOfHome()
{
#ifdef Q_OS_UNIX
    // Even an empty ODBCINI counts as set here, unlike the bus address below, where empty is
    // treated as unset.
    if (qEnvironmentVariableIsSet("ODBCINI"))
        return;
    if (!QFileInfo::exists(QDir::home().filePath(QStringLiteral(".odbc.ini"))))
        qputenv("ODBCINI", "/dev/null");
#endif
}

void NoSessionBusAutolaunch()
{
#ifdef Q_OS_UNIX
    if (qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
#endif
}

void LogInstallationWarnings(const InstallConfig& config)
{
    for (const QString& w : config.warnings)
        qCWarning(stationlog::lcStation).noquote() << "installation file" << config.path << w;
}

QString MissingDisplay()
{
    if (!needsDisplay(qEnvironmentVariable("QT_QPA_PLATFORM")))
        return QString();
    if (!qEnvironmentVariable("DISPLAY").isEmpty() || !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty())
        return QString();
    return QStringLiteral("화면이 없어 시작할 수 없습니다: DISPLAY 와 WAYLAND_DISPLAY 가 모두 비어 있습니다 "
                          "(그래픽 세션 안에서 시작하거나, 창 없이 점검하려면 tagstation --check).");
}

void WatchDisplayConnection(bool on)
{
    if (on) {
        g_displayRefused = false;
        // The previous handler is kept for forwarding and for restoring. Calls must alternate on
        // and off: a second "on" would store displayWatch as its own predecessor, and forwarding
        // would recurse without end.
        g_beforeWatch = qInstallMessageHandler(displayWatch);
    } else {
        qInstallMessageHandler(g_beforeWatch);
        g_beforeWatch = nullptr;
    }
}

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
        // With width 90, a line of 200 characters keeps its first 60 and last 27, which with the
        // three of " … " makes 90 again.
        if (l.size() > width)
            l = l.left(width * 2 / 3) + QStringLiteral(" … ") + l.right(width / 3 - 3);
    }
    return lines.join(u'\n');
}

std::optional<InstallConfig> LoadInstallation(const QString& path)
{
    try {
        InstallConfig c = InstallConfig::Load(path);
        // Thrown inside the try so that a missing database takes the same reporting path as an
        // unreadable installation file. A directory of that name is refused too.
        if (c.driver == u"sqlite" && !QFileInfo(c.database).isFile())
            throw ConfigError(InstallConfig::WithWarnings(
                QStringLiteral("데이터베이스 파일이 없습니다: %1\n(설치 파일 %2 의 [database] database)")
                    .arg(c.database, c.path),
                c.warnings));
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
    // Rounding down keeps the window inside the screen: 1920x1080 fullscreen gives min(2.823,
    // 2.076) and so 2.07, whereas 2.08 would need 1081.6 pixels of height. On very small screens
    // the 0.5 floor wins over fitting.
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
            // QGuiApplication keeps a reference to the count and may change it, so n and args are
            // declared before the probe and outlive it. The enclosing block destroys the probe
            // before the real application object is made, as only one may exist at a time.
            int n = argc;
            QGuiApplication probe(n, args.data());
            if (QScreen* s = QGuiApplication::primaryScreen())
                available = display.fullscreen ? s->geometry().size() : s->availableGeometry().size();
        }
        // Without a primary screen the size stays at its invalid default, and the factor falls
        // back to 1.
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
    // Placed on the primary screen first, so that going fullscreen fills that screen.
    if (QScreen* s = QGuiApplication::primaryScreen())
        w->setGeometry(s->geometry());
    w->showFullScreen();
    return w;
}

}  // namespace startup
