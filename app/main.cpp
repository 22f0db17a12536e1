// The station's entry: one instance per machine, the installation file, the data module, then
// the selection screen (which shows the login first). When the selection closes, the program ends.
#include "app/Sel_F.h"
#include "app/Startup.h"
#include "db/Dm_F.h"
#include "db/RunValues.h"
#include "db/TchLib.h"
#include "ui/Messages.h"
#include "ui/Widgets.h"

#include <QApplication>
#include <QPointer>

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
    return [](QWidget* parent) -> QDialog* { return new TfrmPig_F(parent); };
#else
    return {};  // the selection says the screen is not built yet
#endif
}

TfrmSel_F::ScreenFactory cowScreen()
{
#ifdef TAGSTATION_HAS_COW_SCREEN
    return [](QWidget* parent) -> QDialog* { return new TfrmCow_F(parent); };
#else
    return {};
#endif
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tagstation"));
    startup::LoadKoreanTranslation(app);
    ui::UseKoreanFont();

    if (IsAlreadyRunning()) {
        msg::Show(QStringLiteral("이미 실행중입니다"), QStringLiteral("실행확인"), msg::Icon::Warning);
        return 1;
    }

    const std::optional<InstallConfig> config = startup::LoadInstallation();
    if (!config)
        return 2;

    int rc = 0;
    {
        TDm_Grd dm(*config);
        Dm_Grd = &dm;

        // The program ends when the selection screen is gone, not when the login closes.
        app.setQuitOnLastWindowClosed(false);
        QPointer<TfrmSel_F> sel = new TfrmSel_F(pigScreen(), cowScreen());
        QObject::connect(sel, &QObject::destroyed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        sel->show();
        rc = app.exec();
        delete sel.data();
        Dm_Grd = nullptr;
    }
    LoginUserId.clear();
    LoginUserName.clear();
    return rc;
}
