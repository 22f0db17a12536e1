#pragma once
// A message service for tests: every box the code shows must have been expected, in order,
// with its text (and, where given, its caption); questions get the scripted answer. A box
// nobody expected fails the test.
#include "tagging/Messages.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class ScriptedMessages : public msg::MessageService {
public:
    ScriptedMessages();
    ~ScriptedMessages() override;

    // Expect a plain message whose text equals `text` (or, with prefix=true, starts with it).
    ScriptedMessages& expectMessage(const QString& text, const QString& caption = QString(), bool prefix = false);
    // Expect a question and answer it.
    ScriptedMessages& expectQuestion(const QString& text, bool answerYes, const QString& caption = QString());
    // Run code while a box is open (simulates events arriving inside the nested loop).
    ScriptedMessages& whileOpen(std::function<void()> f);

    void show(const QString& text, const QString& caption, msg::Icon icon) override;
    bool ask(const QString& text, const QString& caption, msg::Icon icon, bool defaultYes) override;

    // Everything shown so far, as "caption|text" (caption empty for the application title).
    const QStringList& seen() const { return seen_; }
    // True when every expected box has been shown; otherwise records a failure.
    bool allShown() const;
    int pending() const { return int(expected_.size()); }
    // Unexpected boxes are recorded here (and reported through QTest when checked).
    const QStringList& unexpected() const { return unexpected_; }

private:
    struct Expected {
        bool question;
        QString text;
        QString caption;
        bool prefix;
        bool answer;
        std::function<void()> during;
    };
    bool take(bool question, const QString& text, const QString& caption, bool* answer);

    QList<Expected> expected_;
    QStringList seen_;
    QStringList unexpected_;
};

// In a Qt Test: fails when a box was unexpected or an expected one never came.
#define VERIFY_MESSAGES(m)                                                                          \
    do {                                                                                            \
        QVERIFY2((m).unexpected().isEmpty(), qPrintable("unexpected box: " + (m).unexpected().join(" / "))); \
        QVERIFY2((m).pending() == 0, "an expected box was never shown");                            \
    } while (0)
