/*
 * Hands every box shown through the msg service to the script's take(), flagged as statement or
 * question; icon and default button are dropped unchecked.
 */
#include "tests/common/ScriptedMessages.h"

ScriptedMessages::ScriptedMessages()
{
    msg::setService(this);
}

ScriptedMessages::~ScriptedMessages()
{
    msg::setService(nullptr);
}

void ScriptedMessages::show(const QString& text, const QString& caption, msg::Icon)
{
    take(false, text, caption);
}

bool ScriptedMessages::ask(const QString& text, const QString& caption, msg::Icon, bool)
{
    return take(true, text, caption);
}
