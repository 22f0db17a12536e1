#pragma once
// The script of what a test expects to be told: every message and question, in order, with its
// text (and, where given, its caption); questions get the scripted answer. Anything told that
// was not expected is recorded and fails the test. Qt Core only, so the tests of every layer
// use it: ScriptedMessages feeds it the station's message boxes, ScriptedLinkMessages the
// messages a controller link raises.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class MessageScript {
public:
    MessageScript() = default;
    virtual ~MessageScript() = default;
    MessageScript(const MessageScript&) = delete;
    MessageScript& operator=(const MessageScript&) = delete;

    // Expect a plain message whose text equals `text` (or, with prefix=true, starts with it).
    MessageScript& expectMessage(const QString& text, const QString& caption = QString(), bool prefix = false);
    // Expect a question and answer it.
    MessageScript& expectQuestion(const QString& text, bool answerYes, const QString& caption = QString());
    // Run code while a box is open (simulates events arriving inside the nested loop).
    MessageScript& whileOpen(std::function<void()> f);

    // Everything told so far, as "caption|text" (caption empty for the application title).
    const QStringList& seen() const { return seen_; }
    // True when every expected message has been told.
    bool allShown() const { return expected_.isEmpty(); }
    int pending() const { return int(expected_.size()); }
    // What was told without being expected (reported through QTest when checked).
    const QStringList& unexpected() const { return unexpected_; }

protected:
    // One message or question told: checked against the next expected one. Runs its whileOpen
    // code and gives its answer (false when it was not expected).
    bool take(bool question, const QString& text, const QString& caption);

private:
    struct Expected {
        bool question;
        QString text;
        QString caption;
        bool prefix;
        bool answer;
        std::function<void()> during;
    };

    QList<Expected> expected_;
    QStringList seen_;
    QStringList unexpected_;
};

// In a Qt Test: fails when a message was unexpected or an expected one never came.
#define VERIFY_MESSAGES(m)                                                                                   \
    do {                                                                                                     \
        QVERIFY2((m).unexpected().isEmpty(), qPrintable("unexpected box: " + (m).unexpected().join(" / "))); \
        QVERIFY2((m).pending() == 0, "an expected box was never shown");                                     \
    } while (0)
