#pragma once
// Shows what a controller link has to tell the operator: its messages as plain boxes, its
// errors in the general error display.
#include "controller/Link.h"
#include "ui/Messages.h"

#include <QObject>

inline void ShowLinkMessages(ControllerLink* link)
{
    QObject::connect(link, &ControllerLink::message, link, [](const QString& text) { msg::ShowMessage(text); });
    QObject::connect(link, &ControllerLink::error, link, [](const QString& text) { msg::ShowError(text); });
}
