// The touch panel the screens are built of: a double-click is the click of its first press
// followed by the double-click, not two clicks (a click may query the database or empty the
// panel, and must not run twice for one gesture).
#include "ui/Widgets.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    void doubleClickIsOneClickThenDoubleClick()
    {
        ui::ClickPanel panel(QStringLiteral("12"));
        panel.resize(80, 30);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QSignalSpy clicks(&panel, &ui::ClickPanel::clicked);
        QSignalSpy doubles(&panel, &ui::ClickPanel::doubleClicked);

        QTest::mouseClick(&panel, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(doubles.count(), 0);

        // As the windowing system delivers it: press, release, press (with the double-click), release.
        clicks.clear();
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        QTest::mouseDClick(panel.windowHandle(), Qt::LeftButton, {}, panel.rect().center());
        QCOMPARE(doubles.count(), 1);
        QCOMPARE(clicks.count(), 1);

        // Two taps further apart than a double-click are two clicks.
        clicks.clear();
        doubles.clear();
        QTest::mouseClick(&panel, Qt::LeftButton);
        QTest::mouseClick(&panel, Qt::LeftButton);
        QCOMPARE(clicks.count(), 2);
        QCOMPARE(doubles.count(), 0);
    }

    void textIsReadableFromOutside()
    {
        ui::ClickPanel panel;
        panel.setText(QStringLiteral("대기"));
        QCOMPARE(panel.accessibleName(), QStringLiteral("대기"));
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
