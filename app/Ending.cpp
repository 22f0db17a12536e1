#include "app/Ending.h"

#include "app/Startup.h"
#include "config/Log.h"
#include "controller/Link.h"
#include "db/DbThread.h"
#include "db/Dm_F.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>
#include <QSocketNotifier>
#include <QString>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ending {
namespace {

#ifdef Q_OS_UNIX
int g_signalPipe[2] = {-1, -1};

// Only what is safe in a signal handler: one byte into the pipe, read by the event loop.
void onTerminate(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}
#endif

QtMessageHandler g_next = nullptr;
std::atomic<bool> g_ending{false};

// What the window system says just before it ends the process because its connection broke:
// Qt's xcb ("The X11 connection broke (error N). Did the X11 server die?", and from Xlib's
// I/O error handler "The X11 connection broke: ... (code N)") and Wayland ("The Wayland
// connection broke. Did the Wayland compositor die?").
bool isLostDisplay(QtMsgType type, const QString& text)
{
    return type == QtWarningMsg
           && (text.startsWith(QLatin1String("The X11 connection broke"))
               || text.startsWith(QLatin1String("The Wayland connection broke")));
}

// A line of the station's own log from inside the message handler (a message made here with
// qCInfo would not reach the log: Qt sends messages made inside the handler to stderr alone).
void logLine(QtMsgType type, const QString& text)
{
    if (!g_next)
        return;
    const QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, stationlog::lcStation().categoryName());
    g_next(type, context, text);
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (g_next)
        g_next(type, context, text);
    if (!isLostDisplay(type, text) || g_ending.exchange(true))
        return;
    // Right after this message the window system calls exit() from inside the event loop that
    // runs, a wait for the database perhaps: the destructors of the program's statics (the
    // database drivers among them) would then run under the database thread while it still
    // uses the connection. Here everything still stands: the posted work is finished and the
    // connection closed by its own thread, then the process ends at once.
    DbThread* thread = DbThread::Current();
    bool finished = true;
    if (thread && !thread->IsCurrentThread()) {
        logLine(QtWarningMsg, QStringLiteral("stop: the display connection broke; finishing the database work first"));
        // Each statement is bounded by the timeout; the whole never holds the ending for long.
        const int timeout = Dm_Grd ? Dm_Grd->Config().timeoutSeconds : 10;
        finished = thread->Stop((2 * timeout + 5) * 1000);
    }
    logLine(finished ? QtInfoMsg : QtWarningMsg,
            QStringLiteral("stop: exit status %1 (the display connection broke%2)")
                .arg(startup::exitstatus::Failed)
                .arg(finished ? QString() : QStringLiteral("; the database work did not end in time")));
    std::fflush(nullptr);
    std::_Exit(startup::exitstatus::Failed);
}

}  // namespace

void EndOnTerminate()
{
#ifdef Q_OS_UNIX
    if (g_signalPipe[0] >= 0)
        return;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(stationlog::lcStation) << "SIGTERM ends the station at once: no pipe for it:" << std::strerror(errno);
        return;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {}
        qCInfo(stationlog::lcStation) << "stop: SIGTERM; the station ends once the running command has its answer";
        // The controller's line is held from now on, for good: what it sends (and frames read
        // but not yet handled) is neither answered nor registered, so the ending never waits
        // for the line to fall silent, and the controller sends again what got no answer.
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* w : windows) {
            const QList<ControllerLink*> links = w->findChildren<ControllerLink*>();
            for (ControllerLink* link : links)
                link->Hold();
        }
        // Every event loop returns, the innermost first: a box closes unanswered, a wait for the
        // database blocks until its statement has answered, the screens close as after 종료.
        QCoreApplication::exit(startup::exitstatus::Ended);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
#endif
}

void EndOnLostDisplay()
{
    if (!g_next)
        g_next = qInstallMessageHandler(onMessage);
#ifdef Q_OS_UNIX
    // A write to a display that has gone would otherwise end the process with SIGPIPE before
    // the window system reports the broken connection: ignored, the write fails and the
    // report comes.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace ending
