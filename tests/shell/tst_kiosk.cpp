// What an installed station reads before it starts: where the installation file is found, the
// [display], [log] and workdir settings (a value that makes no sense is refused, naming its
// key), the factor `fit` gives on common screens, and whether the window system it will ask
// for has a display to go to.
#include "app/Startup.h"
#include "config/Errors.h"
#include "config/InstallConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Drives the installation file lookup, its settings and the two startup helpers through tables of
// cases: a slot ending in _data supplies the rows, and the slot of the same name runs once per
// row. File cases write into a fresh temporary folder, then compare what InstallConfig finds or
// loads, or the ConfigError it throws. Screen and display cases call the startup functions
// directly. TAGSTATION_INI and the working directory belong to the whole process, so init() saves
// them before each row and cleanup() puts them back.
class TestKiosk : public QObject {
    Q_OBJECT
    QByteArray savedIni;
    // Kept beside the value because qgetenv gives an empty array both for an unset variable and
    // for one set to nothing.
    bool hadIni = false;
    QString savedCwd;

private slots:
    void init()
    {
        hadIni = qEnvironmentVariableIsSet("TAGSTATION_INI");
        savedIni = qgetenv("TAGSTATION_INI");
        savedCwd = QDir::currentPath();
    }
    // Runs after a failed row too. A failing QVERIFY or QCOMPARE leaves the test function at once,
    // so a restore at the end of lookupOrder() would be skipped and the next row would start with
    // the wrong environment.
    void cleanup()
    {
        if (hadIni)
            qputenv("TAGSTATION_INI", savedIni);
        else
            qunsetenv("TAGSTATION_INI");
        QDir::setCurrent(savedCwd);
    }

    void lookupOrder_data();
    void lookupOrder();
    void settings_data();
    void settings();
    void fitFactor_data();
    void fitFactor();
    void missingDisplay_data();
    void missingDisplay();
};

// Each row leaves out one more place, so the expected answer moves down the order. The two file
// columns say what is created on disk, the first only whether the variable is set.
void TestKiosk::lookupOrder_data()
{
    QTest::addColumn<bool>("env");  // TAGSTATION_INI points to <dir>/elsewhere.ini
    QTest::addColumn<bool>("envExists");
    QTest::addColumn<bool>("cwdFile");      // tagstation.ini in the working directory
    QTest::addColumn<QString>("expected");  // "env", "cwd" or "system"
    QTest::newRow("TAGSTATION_INI first") << true << true << true << "env";
    // A named but absent file still wins over the existing one in the working directory, so a
    // mistyped path is not silently replaced by another installation's settings.
    QTest::newRow("TAGSTATION_INI even when missing") << true << false << true << "env";
    QTest::newRow("then the working directory") << false << false << true << "cwd";
    // The outcome of this row depends on the machine: the test has one branch for a system file
    // that exists and one for none.
    QTest::newRow("then /etc/tagstation") << false << false << false << "system";
}

void TestKiosk::lookupOrder()
{
    QFETCH(bool, env);
    QFETCH(bool, envExists);
    QFETCH(bool, cwdFile);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString envPath = dir.filePath(QStringLiteral("elsewhere.ini"));
    const QString cwdPath = dir.filePath(QStringLiteral("tagstation.ini"));
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement. Empty is enough, as these rows look the file up without loading it.
    if (envExists)
        QVERIFY(QFile(envPath).open(QIODevice::WriteOnly));
    if (cwdFile)
        QVERIFY(QFile(cwdPath).open(QIODevice::WriteOnly));
    if (env)
        qputenv("TAGSTATION_INI", envPath.toUtf8());
    else
        qunsetenv("TAGSTATION_INI");
    // The folder is deleted when this function returns, while the process still stands in it;
    // cleanup() then moves back out.
    QVERIFY(QDir::setCurrent(dir.path()));

    const QStringList paths = InstallConfig::SearchPaths();
    QCOMPARE(paths.last(), QStringLiteral("/etc/tagstation/tagstation.ini"));
    // The variable adds one candidate to the two fixed ones, the working directory and the system
    // path. It is counted even when its file does not exist.
    QCOMPARE(paths.size(), env ? 3 : 2);
    const QString found = InstallConfig::DefaultPath();
    if (expected == u"env") {
        QCOMPARE(found, envPath);
    } else if (expected == u"cwd") {
        // Compared in canonical form because the temporary folder may be reached through a
        // symbolic link, in which case the same file has two spellings.
        QCOMPARE(QFileInfo(found).canonicalFilePath(), QFileInfo(cwdPath).canonicalFilePath());
    } else if (QFileInfo::exists(InstallConfig::SystemPath())) {
        QCOMPARE(found, InstallConfig::SystemPath());
    } else {
        // Nothing anywhere: the working directory's file is the one reported missing.
        QCOMPARE(found, QDir::current().filePath(QStringLiteral("tagstation.ini")));
        // Load must refuse the path DefaultPath fell back to, so falling back never passes for
        // finding a file.
        try {
            InstallConfig::Load(found);
            QFAIL("a missing installation file was accepted");
        } catch (const ConfigError& e) {
            QVERIFY2(e.text().contains(InstallConfig::SystemPath()), qPrintable(e.text()));  // the places looked at
        }
    }
}

// A row either names the refused key and leaves the last three columns empty, or leaves the error
// empty and gives the values in full. Settings absent from the text appear with their defaults,
// such as 30 days of log.
void TestKiosk::settings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");    // the key the refusal names, empty when accepted
    QTest::addColumn<QString>("display");  // fit|factor|fullscreen
    QTest::addColumn<QString>("log");      // folder (relative to the file's folder)|days
    QTest::addColumn<QString>("workdir");

    QTest::newRow("defaults") << QByteArray() << ""
                              << "0|1|0"
                              << "|30"
                              << "";
    // With scale=fit the factor stays at its default 1, so the display reads 1|1|1: fit on, factor
    // 1, full screen on.
    QTest::newRow("the installed kiosk") << QByteArray(
        "[display]\nscale=fit\nfullscreen=true\n[log]\nfolder=logs\ndays=7\n[station]\nworkdir=work\n")
                                         << ""
                                         << "1|1|1"
                                         << "logs|7"
                                         << "work";
    QTest::newRow("a factor, fullscreen no") << QByteArray("[display]\nscale=1.5\nfullscreen=no\n") << ""
                                             << "0|1.5|0"
                                             << "|30"
                                             << "";
    // Section, key and value each differ in case from the usual spelling and must still be
    // understood.
    QTest::newRow("Fit") << QByteArray("[DISPLAY]\nScale=Fit\n") << ""
                         << "1|1|0"
                         << "|30"
                         << "";
    QTest::newRow("scale is no number") << QByteArray("[display]\nscale=big\n") << "[display] scale"
                                        << ""
                                        << ""
                                        << "";
    QTest::newRow("scale too large") << QByteArray("[display]\nscale=10\n") << "[display] scale"
                                     << ""
                                     << ""
                                     << "";
    QTest::newRow("scale zero") << QByteArray("[display]\nscale=0\n") << "[display] scale"
                                << ""
                                << ""
                                << "";
    QTest::newRow("fullscreen neither true nor false")
        << QByteArray("[display]\nfullscreen=maybe\n") << "[display] fullscreen"
        << ""
        << ""
        << "";
    QTest::newRow("days no number") << QByteArray("[log]\ndays=a month\n") << "[log] days"
                                    << ""
                                    << ""
                                    << "";
    QTest::newRow("days zero") << QByteArray("[log]\ndays=0\n") << "[log] days"
                               << ""
                               << ""
                               << "";
}

// One body serves accepted and refused rows: Load either returns and the values are compared, or
// throws and the message is. The error column decides which of the two outcomes passes.
void TestKiosk::settings()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(QString, display);
    QFETCH(QString, log);
    QFETCH(QString, workdir);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tagstation.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[database]\ndriver=odbc\n" + text);
    // Closed before the reads below, which open the file by its path; text still in the write
    // buffer would be missing from what they see.
    f.close();

    // Called outside the try block on purpose: it has to return even for a file that Load refuses,
    // and a ConfigError from here would not be caught.
    const DisplaySettings early = InstallConfig::ReadDisplay(path);
    try {
        const InstallConfig c = InstallConfig::Load(path);
        QVERIFY2(error.isEmpty(), "a value that makes no sense was accepted");
        // Joins the three values into one text to compare with the row; scale=1.5 with
        // fullscreen=no gives 0|1.5|0.
        const auto shown = [](const DisplaySettings& d) {
            return QStringLiteral("%1|%2|%3").arg(int(d.fit)).arg(d.factor).arg(int(d.fullscreen));
        };
        QCOMPARE(shown(c.display), display);
        QCOMPARE(shown(early), display);  // read the same way before the application object
        // Takes the random temporary folder off the path so that rows can hold fixed text:
        // <dir>/logs becomes logs. An unset folder stays empty.
        const auto rel = [&dir](const QString& p) { return p.isEmpty() ? p : QDir(dir.path()).relativeFilePath(p); };
        QCOMPARE(rel(c.logFolder) + u'|' + QString::number(c.logDays), log);
        QCOMPARE(rel(c.workdir), workdir);
    } catch (const ConfigError& e) {
        QVERIFY2(!error.isEmpty(), qPrintable(e.text()));
        // The message must name both the key and the file, so whoever installs the station knows
        // what to correct and where.
        QVERIFY2(e.text().contains(error), qPrintable(e.text()));
        QVERIFY2(e.text().contains(path), qPrintable(e.text()));
        // Before the application object the defaults stand; the refusal comes with the full read.
        QVERIFY(!early.fit && early.factor == 1.0 && !early.fullscreen);
    }
}

// The expected factor is the smaller of the width and height ratios, cut down to two decimals and
// held between 0.5 and 4. For 1920x1080 full screen, 1920/680 is 2.82 and 1080/520 is 2.076,
// giving 2.07.
void TestKiosk::fitFactor_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<double>("factor");
    // The largest window is 680 x 520; with frames 16 x 48 pixels are kept free.
    QTest::newRow("1920x1080 full screen") << QSize(1920, 1080) << true << 2.07;
    // The frame allowance comes off first: 1040 - 48 leaves 992, and 992/520 is 1.907, so 1.9.
    QTest::newRow("1920x1080 less a panel, framed") << QSize(1920, 1040) << false << 1.9;
    // 1280/680 is 1.88 while 1024/520 is 1.96, so here the width is the tighter side.
    QTest::newRow("1280x1024 full screen: the width decides") << QSize(1280, 1024) << true << 1.88;
    QTest::newRow("1024x768 framed") << QSize(1024, 768) << false << 1.38;
    QTest::newRow("800x600 full screen") << QSize(800, 600) << true << 1.15;
    QTest::newRow("a tiny screen is held at 0.5") << QSize(200, 150) << true << 0.5;
    QTest::newRow("an 8K wall is held at 4") << QSize(7680, 4320) << true << 4.0;
}

void TestKiosk::fitFactor()
{
    QFETCH(QSize, available);
    QFETCH(bool, fullscreen);
    QFETCH(double, factor);
    const double f = startup::FitFactor(available, fullscreen);
    // Rounding to the nearest hundredth would not do: 2.08 for a height of 1080 makes the window
    // 1081.6 pixels high, which the check below rejects.
    QCOMPARE(f, factor);
    // Whatever the factor, the largest window fits (unless held at the lower bound).
    if (f > 0.5) {
        // The 200x150 row skips this check, since at 0.5 the window is still 340x260 and cannot
        // fit.
        const QSize room = fullscreen ? available : available - startup::FrameAllowance;
        QVERIFY(startup::LargestWindow.width() * f <= room.width());
        QVERIFY(startup::LargestWindow.height() * f <= room.height());
    }
}

// The dash keeps an unset variable apart from one set to an empty text, which the DISPLAY empty
// row needs: an empty value counts as no display.
void TestKiosk::missingDisplay_data()
{
    QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM, "-" unset
    QTest::addColumn<QString>("display");   // DISPLAY, "-" unset
    QTest::addColumn<QString>("wayland");   // WAYLAND_DISPLAY, "-" unset
    QTest::addColumn<bool>("missing");
    QTest::newRow("nothing set: Qt would try xcb") << "-"
                                                   << "-"
                                                   << "-" << true;
    QTest::newRow("DISPLAY empty") << "-"
                                   << ""
                                   << "-" << true;
    QTest::newRow("an X display") << "-"
                                  << ":0"
                                  << "-" << false;
    QTest::newRow("a Wayland display") << "-"
                                       << "-"
                                       << "wayland-0" << false;
    QTest::newRow("xcb asked, none set") << "xcb"
                                         << "-"
                                         << "-" << true;
    // Semicolons separate platforms to try in turn. Both of these need a display, so the list as a
    // whole has nowhere to go.
    QTest::newRow("wayland;xcb, none set") << "wayland;xcb"
                                           << "-"
                                           << "-" << true;
    QTest::newRow("offscreen needs none") << "offscreen"
                                          << "-"
                                          << "-" << false;
    // What follows the colon is options for the platform, so only the part before it decides
    // whether a display is needed.
    QTest::newRow("vnc with options needs none") << "vnc:size=800x600"
                                                 << "-"
                                                 << "-" << false;
    // One entry that needs no display is enough, even after one that does.
    QTest::newRow("a fallback that needs none") << "xcb;offscreen"
                                                << "-"
                                                << "-" << false;
}

// Sets the three variables, asks once, and restores them before checking anything, because a
// failed check returns immediately and cleanup() does not cover these three.
void TestKiosk::missingDisplay()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(bool, missing);
    // The names, the row's values and the saved values share one index, so the order here must
    // match the array below.
    const QByteArray names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    const QString values[] = {platform, display, wayland};
    QByteArray saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        had[i] = qEnvironmentVariableIsSet(names[i].constData());
        saved[i] = qgetenv(names[i].constData());
        if (values[i] == u"-")
            qunsetenv(names[i].constData());
        else
            qputenv(names[i].constData(), values[i].toUtf8());
    }
    const QString line = startup::MissingDisplay();
    for (int i = 0; i < 3; ++i) {
        if (had[i])
            qputenv(names[i].constData(), saved[i]);
        else
            qunsetenv(names[i].constData());
    }
    // An empty line means a display is there or none is needed; otherwise the line is the message
    // to show.
    QCOMPARE(!line.isEmpty(), missing);
    if (missing) {
        QVERIFY2(line.contains(QStringLiteral("DISPLAY")) && line.contains(QStringLiteral("WAYLAND_DISPLAY")),
                 qPrintable(line));
        // Held to a single line, with no line break even at its end.
        QVERIFY(!line.contains(u'\n'));
    }
}

// The application object is built before the test functions run, so the platform values tried in
// missingDisplay() do not affect the one this program itself started on.
QTEST_MAIN(TestKiosk)
#include "tst_kiosk.moc"
