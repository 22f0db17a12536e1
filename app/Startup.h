#pragma once
// What the program does before its first window: its exit statuses, the display, Qt's Korean
// texts and the installation file.
#include "config/InstallConfig.h"

#include <QSize>
#include <optional>

class QCoreApplication;
class QWidget;

namespace startup {

// How the station ends. The kiosk's user service starts it again after every other ending (a
// crash, a kill, a lost display), but never after these: a new start would not mend them.
namespace exitstatus {
inline constexpr int Ended = 0;         // the operator ended it (종료 on the login or a tagging screen)
inline constexpr int Failed = 1;        // a failure of the run: Qt's own status when the display connection breaks
inline constexpr int CommandLine = 2;   // an option it does not know
inline constexpr int AlreadyRuns = 3;   // another station holds the single-instance guard
inline constexpr int Installation = 4;  // the installation refused: installation file, working folder, no display
}  // namespace exitstatus

// The ODBC driver manager (unixODBC) makes an empty ~/.odbc.ini the first time it looks for a
// data source, in every home the station runs in, and nothing removes it with the package.
// Without that file there are no user data sources to read: ODBCINI then points at /dev/null,
// so the lookup goes on to the system's data sources and makes nothing. An ODBCINI already
// set, or an ~/.odbc.ini that exists, is left as it is.
void KeepOdbcOutOfHome();

// Without a session bus given (DBUS_SESSION_BUS_ADDRESS unset, as outside a desktop session:
// the kiosk, ssh, a service) Qt's D-Bus would have libdbus start one (autolaunch): a
// dbus-daemon left running per user and ~/.dbus/ in the operator's home. The station then
// goes without a session bus: the address is set to one that opens nothing. An address given
// is left as it is. Call before the application object is made.
void NoSessionBusAutolaunch();

// Writes to the log, at start, what the installation file holds that the station does not
// read (a misspelt key or section, with the nearest known name).
void LogInstallationWarnings(const InstallConfig& config);

// When the window system Qt will use needs DISPLAY or WAYLAND_DISPLAY and neither is set (and
// QT_QPA_PLATFORM names no platform that does without): the one Korean line that says so.
// Empty otherwise.
QString MissingDisplay();

// While on, a display that is named but does not answer when the application object is made
// ends the station with one Korean line naming it and status Failed (the display may come
// back, so the service tries again), in place of Qt's abort. Switch it off once the
// application object exists.
void WatchDisplayConnection(bool on);

// Installs Qt's own Korean translation (qtbase_ko), so the toolkit's own texts are Korean too.
// Returns false when it could not be found.
bool LoadKoreanTranslation(QCoreApplication& app);

// Lines longer than `width` characters, shortened in the middle (with " … ").
QString ShortenLines(const QString& text, int width = 90);

// Reads the installation file and checks what can be checked before the first query (a
// SQLite database file that does not exist: the station never creates one). On a problem it
// writes the detail to stderr, shows it in an error box and gives nothing back.
std::optional<InstallConfig> LoadInstallation(const QString& path = InstallConfig::DefaultPath());

// The station's largest window as designed (the cattle screen): `fit` scales so that it fits.
inline constexpr QSize LargestWindow{680, 520};
// Room kept for a window manager's frame and title when the windows keep their frames.
inline constexpr QSize FrameAllowance{16, 48};

// The factor that makes the largest window fit the screen's available area (device-independent
// pixels), with room for the window frame unless fullscreen; rounded down to hundredths and
// held within 0.5..4.
double FitFactor(const QSize& available, bool fullscreen);

// Decides the scale of every window before the application object is made: for `fit` a
// short-lived QGuiApplication asks the primary screen for its size (with a copy of argc/argv).
// A number is used as it stands. The factor goes to Qt's high-DPI scaling
// (QT_SCALE_FACTOR), so text and lines are drawn at the screen's own resolution. Returns the
// factor (1: the designed size, QT_SCALE_FACTOR left as the environment had it).
double ApplyDisplayScale(const DisplaySettings& display, int argc, char** argv);

// For fullscreen: a black, frameless window over the whole primary screen, kept below the
// station's windows (which lose their frames). The caller owns it.
QWidget* ShowBlackBackdrop();

}  // namespace startup
