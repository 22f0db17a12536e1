#pragma once
// A message service for tests: every box the code shows must have been expected, in order,
// with its text (and, where given, its caption); questions get the scripted answer. A box
// nobody expected fails the test (VERIFY_MESSAGES). Installed as the station's service while
// it lives.
#include "tests/common/MessageScript.h"
#include "tagging/Messages.h"

class ScriptedMessages : public MessageScript, public msg::MessageService {
public:
    ScriptedMessages();
    ~ScriptedMessages() override;

    void show(const QString& text, const QString& caption, msg::Icon icon) override;
    bool ask(const QString& text, const QString& caption, msg::Icon icon, bool defaultYes) override;
};
