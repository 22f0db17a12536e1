/*
 * Expectations queue up in call order and take consumes them from the front, logging each mismatch
 * instead of stopping, so the test judges the whole run at the end.
 */
#include "tests/common/MessageScript.h"

MessageScript& MessageScript::expectMessage(const QString& text, const QString& caption, bool prefix)
{
    expected_.append({false, text, caption, prefix, false, {}});
    return *this;
}

MessageScript& MessageScript::expectQuestion(const QString& text, bool answerYes, const QString& caption)
{
    expected_.append({true, text, caption, false, answerYes, {}});
    return *this;
}

MessageScript& MessageScript::whileOpen(std::function<void()> f)
{
    // Attaches to the expectation added last, so it must follow its expect call; on an empty
    // script the code is dropped.
    if (!expected_.isEmpty())
        expected_.last().during = std::move(f);
    return *this;
}

bool MessageScript::take(bool question, const QString& text, const QString& caption)
{
    seen_ << caption + u'|' + text;
    if (expected_.isEmpty()) {
        unexpected_ << (question ? QStringLiteral("question: ") : QStringLiteral("message: ")) + text;
        return false;
    }
    // Removed before it is compared or its code runs, so a box told from within during meets the
    // next expectation. A mismatch uses up its entry too.
    Expected e = expected_.takeFirst();
    const bool textOk = e.prefix ? text.startsWith(e.text) : text == e.text;
    const bool captionOk = e.caption.isEmpty() || e.caption == caption;
    if (e.question != question || !textOk || !captionOk) {
        unexpected_ << QStringLiteral("got %1 '%2' [%3], expected %4 '%5' [%6]")
                           .arg(question ? "question" : "message", text, caption, e.question ? "question" : "message",
                                e.text, e.caption);
        return false;
    }
    if (e.during)
        e.during();
    return e.answer;
}
