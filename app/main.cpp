// The station's entry: the command line (--help, --version, --check), the installation file's
// display settings (before the application object), one instance per machine, the
// installation file, the log, the data module, then the selection screen (which shows the
// login first). When the selection closes, the program ends.
//
// Exit status (startup::exitstatus): 0 when the operator ends the station or SIGTERM does (the
// session ends), 2 for an option it does not know, 3 when it already runs, 4 when the
// installation is refused (the installation file, the working folder, no display). Anything
// else (1 for a broken display connection, a crash, a kill) is what the kiosk's service starts
// the station again after. However it ends, the database work begun is finished first
// (app/Ending.h).
#include "app/Check.h"
#include "app/Ending.h"
#include "app/JournalPrint.h"
#include "app/Sel_F.h"
#include "app/Startup.h"
#include "app/tagstation_version.h"
#include "config/Log.h"
#include "db/DbThread.h"
#include "db/Dm_F.h"
#include "db/RunValues.h"
#include "db/TchLib.h"
#include "ui/Messages.h"
#include "ui/Placement.h"
#include "ui/Widgets.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <cstdio>
#include <cstring>
#include <memory>

#if __has_include("screens/pig/Pig_F.h")
#include "screens/pig/Pig_F.h"
#define TAGSTATION_HAS_PIG_SCREEN 1
#endif
#if __has_include("screens/cattle/Cow_F.h")
#include "screens/cattle/Cow_F.h"
#define TAGSTATION_HAS_COW_SCREEN 1
#endif

namespace {

TfrmSel_F::ScreenFactory pigScreen()
{
#ifdef TAGSTATION_HAS_PIG_SCREEN
    return [](QWidget* parent, const ui::StationParts& parts) -> QDialog* { return new TfrmPig_F(parts, parent); };
#else
    return {};  // the selection says the screen is not built yet
#endif
}

TfrmSel_F::ScreenFactory cowScreen()
{
#ifdef TAGSTATION_HAS_COW_SCREEN
    return [](QWidget* parent, const ui::StationParts& parts) -> QDialog* { return new TfrmCow_F(parts, parent); };
#else
    return {};
#endif
}

void printHelp()
{
    const QString text = QStringLiteral(
                             "사용법: tagstation [--check | --journal [--csv] | --version | --help]\n"
                             "\n"
                             "돈·우 지육 태그 등록 단말기. 옵션 없이 실행하면 로그인 화면을 엽니다.\n"
                             "\n"
                             "  --check     창을 열지 않고 설치 파일, Setup.ini, 데이터베이스 연결, 서버 시각,\n"
                             "              테이블, 포트를 차례로 확인하여 한 줄씩 OK 또는 실패 사유를 출력합니다.\n"
                             "              모두 정상이면 종료 코드 0, 아니면 1.\n"
                             "  --journal   창을 열지 않고 작업 폴더의 작업 기록(tagstation-journal.sqlite: 서버가\n"
                             "              응답하지 않는 동안의 등록)을 표로 출력합니다: 전송대기, 전송완료, 충돌.\n"
                             "              --csv 를 더하면 CSV 로 출력합니다.\n"
                             "  --version   버전을 출력합니다.\n"
                             "  --help      이 도움말을 출력합니다.\n"
                             "\n"
                             "설치 파일 tagstation.ini 를 찾는 순서 (처음 찾은 것을 씁니다):\n"
                             "  1. 환경변수 TAGSTATION_INI 가 가리키는 파일 (없으면 오류)\n"
                             "  2. 작업 폴더의 tagstation.ini\n"
                             "  3. %1\n"
                             "Setup.ini 는 작업 폴더에 있습니다: 설치 파일의 [station] workdir 이 있으면 그 폴더\n"
                             "(설치된 단말기는 /var/lib/tagstation), 없으면 시작한 폴더입니다.\n"
                             "\n"
                             "환경변수: TAGSTATION_INI (설치 파일), TAGSTATION_DB_PASSWORD (데이터베이스 암호),\n"
                             "QT_LOGGING_RULES (로그 범주, 예: tagstation.db.debug=true).\n"
                             "\n"
                             "종료 코드: 0 작업자가 종료 (또는 SIGTERM), 2 알 수 없는 옵션, 3 이미 실행 중, 4 설치 오류\n"
                             "(설치 파일, 작업 폴더, 화면 없음). 그 밖의 종료 (화면 연결이 끊긴 1, 비정상 종료) 뒤에는\n"
                             "단말기 서비스가 다시 시작합니다. 어떻게 끝나든 컨트롤러에 응답한 등록은 먼저 마칩니다.\n")
                             .arg(InstallConfig::SystemPath());
    std::fputs(text.toUtf8().constData(), stdout);
}

// The command line: --help and --version answer at once, --check is noted; anything else (an
// option of one dash or two, Qt's own included, or a word) is refused. Returns the exit
// status, or -1 to go on.
int readCommandLine(int argc, char** argv, bool* check, bool* journal, bool* csv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--check") == 0)
            *check = true;
        else if (std::strcmp(a, "--journal") == 0)
            *journal = true;
        else if (std::strcmp(a, "--csv") == 0)
            *csv = true;
        else if (std::strcmp(a, "--help") != 0 && std::strcmp(a, "-h") != 0 && std::strcmp(a, "--version") != 0) {
            std::fprintf(stderr, "tagstation: 알 수 없는 옵션입니다: %s (tagstation --help)\n", a);
            return startup::exitstatus::CommandLine;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printHelp();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tagstation %s\n", TAGSTATION_VERSION);
            return 0;
        }
    }
    if (*csv && !*journal) {
        // CSV is a form of the journal's print; alone it would start the station unasked.
        std::fprintf(stderr, "tagstation: --csv 는 --journal 과 함께 씁니다 (tagstation --help)\n");
        return startup::exitstatus::CommandLine;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    bool check = false;
    bool journal = false;
    bool csv = false;
    if (const int rc = readCommandLine(argc, argv, &check, &journal, &csv); rc >= 0)
        return rc;
    stationlog::Install();
    startup::KeepOdbcOutOfHome();
    startup::NoSessionBusAutolaunch();
    const QString iniPath = InstallConfig::DefaultPath();

    if (check) {
        // The steps' own lines are the report; the log's repetition of them is left out.
        QLoggingCategory::setFilterRules(QStringLiteral("tagstation.*=false"));
        QCoreApplication core(argc, argv);
        return startup::RunCheck(iniPath);
    }

    if (journal) {
        // The journal lives in the station's working folder: the installation file's workdir,
        // or the folder it was started in when no installation file is found. One that is
        // named or found but refused is said: passing over it would print the journal of
        // another folder (most often none, an empty table) as if it were the station's.
        QLoggingCategory::setFilterRules(QStringLiteral("tagstation.*=false"));
        QCoreApplication core(argc, argv);
        QString folder = QDir::currentPath();
        if (!qEnvironmentVariable("TAGSTATION_INI").isEmpty() || QFileInfo::exists(iniPath)) {
            try {
                const InstallConfig c = InstallConfig::Load(iniPath);
                if (!c.workdir.isEmpty())
                    folder = c.workdir;
            } catch (const ConfigError& e) {
                std::fprintf(stderr, "tagstation: %s\n", e.text().toLocal8Bit().constData());
                return startup::exitstatus::Installation;
            }
        }
        return startup::PrintJournal(QDir(folder).absoluteFilePath(QStringLiteral("tagstation-journal.sqlite")), csv,
                                     stdout, stderr);
    }

    if (const QString missing = startup::MissingDisplay(); !missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", missing.toLocal8Bit().constData());
        return startup::exitstatus::Installation;
    }
    // Qt's scaling has to be decided before the application object exists.
    startup::WatchDisplayConnection(true);
    const double scale = startup::ApplyDisplayScale(InstallConfig::ReadDisplay(iniPath), argc, argv);

    QApplication app(argc, argv);
    startup::WatchDisplayConnection(false);
    QApplication::setApplicationName(QStringLiteral("tagstation"));
    QApplication::setApplicationVersion(QStringLiteral(TAGSTATION_VERSION));
    startup::LoadKoreanTranslation(app);
    ui::UseKoreanFont();
    msg::UseMessageBoxes();
    // Ended by the session or by the display's loss, the station finishes its database work first.
    ending::EndOnLostDisplay();
    ending::EndOnTerminate();

    if (GuardHolder holder; IsAlreadyRunning(&holder)) {
        // The holder named: the process to look for, and whose it is (root's, by mistake).
        QString who, whoLog;
        if (holder.pid > 0) {
            who = QStringLiteral("프로세스 %1").arg(holder.pid);
            whoLog = QStringLiteral(" (process %1").arg(holder.pid);
            if (!holder.user.isEmpty()) {
                who += QStringLiteral(", 사용자 %1").arg(holder.user);
                whoLog += QStringLiteral(", user %1").arg(holder.user);
            }
            whoLog += u')';
        }
        qCWarning(stationlog::lcStation).noquote() << "not started: the station already runs on this machine" + whoLog;
        msg::Show(who.isEmpty() ? QStringLiteral("이미 실행중입니다")
                                : QStringLiteral("이미 실행중입니다\n\n(%1)").arg(who),
                  QStringLiteral("실행확인"), msg::Icon::Warning);
        return startup::exitstatus::AlreadyRuns;
    }

    const std::optional<InstallConfig> config = startup::LoadInstallation(iniPath);
    if (!config)
        return startup::exitstatus::Installation;
    stationlog::SetFolder(config->logFolder, config->logDays);
    if (!config->workdir.isEmpty() && !QDir::setCurrent(config->workdir)) {
        const QString text = QStringLiteral("프로그램을 시작할 수 없습니다.\n\n작업 폴더로 옮길 수 없습니다: %1\n(설치 "
                                            "파일 %2 의 [station] workdir)")
                                 .arg(config->workdir, config->path);
        qCCritical(stationlog::lcStation).noquote() << text;
        msg::Show(text, QStringLiteral("설치 파일 오류"), msg::Icon::Error);
        return startup::exitstatus::Installation;
    }
    qCInfo(stationlog::lcStation).noquote()
        << QStringLiteral("start: tagstation %1, installation file %2, working folder %3, database %4 %5, scale %6%7")
               .arg(QStringLiteral(TAGSTATION_VERSION), config->path, QDir::currentPath(), config->driver,
                    stationlog::Redact(config->driver == u"odbc" ? config->dsn : config->database))
               .arg(scale)
               .arg(config->display.fullscreen ? QStringLiteral(", fullscreen") : QString());
    startup::LogInstallationWarnings(*config);

    std::unique_ptr<QWidget> backdrop;
    if (config->display.fullscreen) {
        FramelessWindows() = true;
        backdrop.reset(startup::ShowBlackBackdrop());
    }

    int rc = 0;
    {
        TDm_Grd dm(*config);
        Dm_Grd = &dm;
        // Every statement runs on the database thread; the screens wait for it without freezing.
        DbThread dbThread;

        // The program ends when the selection screen is gone, not when the login closes.
        app.setQuitOnLastWindowClosed(false);
        QPointer<TfrmSel_F> sel = new TfrmSel_F(pigScreen(), cowScreen());
        QObject::connect(sel, &QObject::destroyed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        sel->show();
        rc = app.exec();
        delete sel.data();
    }
    Dm_Grd = nullptr;
    LoginUserId.clear();
    LoginUserName.clear();
    qCInfo(stationlog::lcStation) << "stop: exit status" << rc;
    return rc;
}
