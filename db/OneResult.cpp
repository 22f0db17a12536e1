/*
 * Refuses a statement on a connection while another holder's rows are open there. A count of the
 * connections under the rule lets the check and both notes return without locking while it is
 * zero; past that, one mutex guards both tables. A caller checks before it runs, notes its rows
 * open afterwards and notes them closed when it lets them go. Holders are compared by address and
 * never dereferenced.
 */
#include "db/OneResult.h"

#include "config/Errors.h"

#include <QHash>

#include <atomic>
#include <mutex>

namespace {

// The one-result-set rule: per connection name, whether it is on and which statement's rows
// are open there. Nothing is kept while the rule is off everywhere.
struct OpenResults {
    std::mutex mutex;
    QHash<QString, bool> ruleOn;
    struct Open {
        const void* holder = nullptr;
        QString statement;
    };
    QHash<QString, Open> open;
};
// Changed only under the mutex but read without it, so a count above zero is just a hint: ruleOn
// is looked up again under the lock.
std::atomic<int> rulesOn{0};

OpenResults& openResults()
{
    static OpenResults r;
    return r;
}

// `holder` runs `what` on the connection: refused while another holder's rows are open there.
void checkRule(const QString& connection, const void* holder, const QString& what)
{
    if (rulesOn == 0)
        return;
    OpenResults& r = openResults();
    QString openStatement;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (!r.ruleOn.value(connection))
            return;
        const auto it = r.open.constFind(connection);
        if (it == r.open.constEnd() || it->holder == holder)
            return;
        // Copied out so that the message is built and thrown after the lock is released.
        openStatement = it->statement;
    }
    throw DbError(QStringLiteral("결과가 열려 있는 연결에서 다른 문장을 실행했습니다 (Connection is busy with results "
                                 "for another command): 열린 결과 [%1], 실행한 문장 [%2]")
                      .arg(openStatement.simplified().left(160), what.simplified().left(160)));
}

void noteOpen(const QString& connection, const void* holder, const QString& statement)
{
    if (rulesOn == 0)
        return;
    OpenResults& r = openResults();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.ruleOn.value(connection))
        r.open.insert(connection, OpenResults::Open{holder, statement});
}

void noteClosed(const QString& connection, const void* holder)
{
    if (rulesOn == 0)
        return;
    OpenResults& r = openResults();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.open.find(connection);
    // A close from a holder that is not the recorded one must leave the current holder's entry
    // alone.
    if (it != r.open.end() && it->holder == holder)
        r.open.erase(it);
}

}  // namespace

void SetOneResultSetRule(const QString& connectionName, bool on)
{
    OpenResults& r = openResults();
    std::lock_guard<std::mutex> lock(r.mutex);
    const bool was = r.ruleOn.value(connectionName);
    // Keeps rulesOn equal to the number of names in ruleOn: turning one name on twice counts once.
    if (was == on)
        return;
    if (on) {
        r.ruleOn.insert(connectionName, true);
        ++rulesOn;
    } else {
        r.ruleOn.remove(connectionName);
        // Once the rule is off, noteClosed may return early, and an entry left here would refuse
        // statements when the rule comes back.
        r.open.remove(connectionName);
        --rulesOn;
    }
}

void CheckNoOpenResult(const QString& connectionName, const QString& what)
{
    // The null holder matches no statement's address, so any statement's open rows refuse the
    // call.
    checkRule(connectionName, nullptr, what);
}

namespace oneresult {

void Check(const QString& connectionName, const void* holder, const QString& what)
{
    checkRule(connectionName, holder, what);
}

void NoteOpen(const QString& connectionName, const void* holder, const QString& statement)
{
    noteOpen(connectionName, holder, statement);
}

void NoteClosed(const QString& connectionName, const void* holder)
{
    noteClosed(connectionName, holder);
}

}  // namespace oneresult
