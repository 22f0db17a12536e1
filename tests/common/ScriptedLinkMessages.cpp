#include "tests/common/ScriptedLinkMessages.h"

void ScriptedLinkMessages::attach(ControllerLink* link)
{
    // Both reach the operator as a plain box with the application's title.
    QObject::connect(link, &ControllerLink::message, &context_,
                     [this](const QString& text) { take(false, text, QString()); });
    QObject::connect(link, &ControllerLink::error, &context_,
                     [this](const QString& text) { take(false, text, QString()); });
}
