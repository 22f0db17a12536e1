#pragma once
// Where the station's fixed-size windows appear: centred on the screen they open on; without
// window frames when the station runs full screen.
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

// True when the station's windows are shown without frames (the installation file's
// [display] fullscreen); set once at start-up.
inline bool& FramelessWindows()
{
    static bool frameless = false;
    return frameless;
}

inline void CentreOnScreen(QWidget* w)
{
    if (FramelessWindows() && w->isWindow())
        w->setWindowFlag(Qt::FramelessWindowHint, true);
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    const QRect area = s->availableGeometry();
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}
