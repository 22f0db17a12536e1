#include "tagging/Workflow.h"

#include "config/Errors.h"
#include "db/TchLib.h"
#include "tagging/Messages.h"
#include "registry/RegisterLog.h"
#include "config/Log.h"

namespace tagging {

using registry::Half;
using registry::RegisterResult;
using registry::SkinType;

namespace {

// A registration needs a tag of exactly this length after trimming. The cattle code also uses it
// to tell which half has a tag waiting, so a shorter text in a tag field counts as no tag.
constexpr int TagLength = 11;
// Receive and carcass numbers take at most four digits.
constexpr int NumberDigits = 4;

const QString Waiting = QStringLiteral("대기");
const Status WaitingBlue{Waiting, colours::Blue};
const Status ErrorRed{QStringLiteral("오류"), colours::Red};
const Status DoneRed{QStringLiteral("작업완료"), colours::Red};

// Asked when the carcass has a binding; the next text is asked when the tag has one. The pig's
// Register can ask both, the carcass first; the cattle's asks about the tag and takes a bound half
// without a question.
const QString AlreadyBound = QStringLiteral("태그정보에 등록되어 있습니다. 작업을 계속 하시겠습니까?");
const QString TagAlreadyBound = QStringLiteral("태그정보에 자료가 등록되어 있습니다. 작업을 계속 하시겠습니까?");
const QString EnterReceiveNo = QStringLiteral("접수번호를 입력하십시요!");
const QString EnterCarcassNo = QStringLiteral("지육 번호를 입력하십시요!");
const QString CheckTag = QStringLiteral("입력된 태그번호를 확인하십시요!");
const QString DayComplete = QStringLiteral("마지막 접수번호까지 작업이 완료되었습니!");
const QString NoShipment = QStringLiteral("출하자료가 없습니다! 확인하십시요!");
// The keypad's length messages: the receive number's without a blank, the carcass number's with one.
const QString ReceiveTooLong = QStringLiteral("등록된 번호길이초과!");
const QString CarcassTooLong = QStringLiteral("등록된 번호길이 초과!");

// The number a panel holds; 0 for an empty panel or one without a number.
int PanelNumber(const QString& text)
{
    // The callers treat 0 as "not entered", so a typed 0 is refused just like an empty panel.
    return StrToIntDef(text.trimmed(), 0);
}

// Appends a keypad digit to a number; beyond four digits the message, and the first four stay.
template <typename ShowMessage>
void AppendDigit(QString& number, const QString& digit, const QString& tooLong, ShowMessage show)
{
    // With 1234 on the panel, a 5 makes 12345, five characters: the message is shown and the panel
    // is cut back to 1234. A number of four digits therefore cannot be changed by typing on; the
    // field has to be emptied first.
    number += digit;
    if (number.size() > NumberDigits) {
        show(tooLong);
        number = number.left(NumberDigits);
    }
}

}  // namespace

// --- Shared ----------------------------------------------------------------------------------------

Workflow::Workflow(registry::Species species, Env env) : species_(species), env_(std::move(env))
{
    AnimalCode = registry::AnimalCode(species);
    std::shared_ptr<const DaySource> server = env_.server;
    if (!server)
        server = std::make_shared<ServerDay>(env_.database);
    source_ = std::make_unique<StationDay>(std::move(server), env_.offline, [this] {
        ShowOfflineState();
        Paint();
    });
}

registry::Day Workflow::Day(const QString& ymd) const
{
    return registry::Day{OnlineCode(), ymd, species_};
}

void Workflow::ReadPanels() const
{
    if (env_.readPanels)
        env_.readPanels();
}

void Workflow::Paint() const
{
    // The paint callback is optional; without one the panel values are set all the same.
    if (env_.paint)
        env_.paint();
}

void Workflow::Message(const QString& text) const
{
    // Painted first, so the values already set on the panel are on the screen when the message
    // opens. Callers rely on this and set status and numbers before they call.
    Paint();
    msg::ShowMessage(text);
}

bool Workflow::Question(const QString& text, msg::Icon icon) const
{
    Paint();
    return msg::Ask(text, QStringLiteral("작업선택"), icon, true);
}

void Workflow::Error(const std::exception& e) const
{
    Paint();
    msg::ShowError(e);
}

void Workflow::Error(const QString& text) const
{
    Paint();
    msg::ShowError(text);
}

void Workflow::DateChanged()
{
    // The carcass the screen moved to was found on the date left behind.
    Leave();
    const QString ymd = DateText();
    RefreshCopy(ymd);
    ReceiveRangeRefresh(ymd);
    CountRefresh();
}

void Workflow::CountRefresh()
{
    const registry::Day day = Day(DateText());
    const DayCounts counts = Source().Counts(day);
    ShowCounts(counts.total, counts.input);
}

void Workflow::ShowCounts(int total, int input)
{
    TotalCount = total;
    InputCount = input;
    P.waiting = QStringLiteral("대기 : ") + QString::number(TotalCount - InputCount);
    P.registered = QStringLiteral("등록 : ") + QString::number(InputCount);
}

void Workflow::CountRefreshAfterFailure()
{
    // Called on error paths, so a second failure is swallowed here and the caller can go on to
    // show the first one.
    try {
        CountRefresh();
    } catch (const std::exception&) {
        // The database cannot be asked: the counts read last still hold, as nothing was written.
        P.waiting = QStringLiteral("대기 : ") + QString::number(TotalCount - InputCount);
        P.registered = QStringLiteral("등록 : ") + QString::number(InputCount);
    }
}

void Workflow::ReceiveRangeRefresh(const QString& ymd)
{
    ShowReceiveRange(Source().GetMinMaxRvNo(Day(ymd)));
}

void Workflow::ShowReceiveRange(const registry::Range& r)
{
    if (r.found) {
        MinReceiveNo = r.min;
        MaxReceiveNo = r.max;
        P.receiveMin = QString::number(MinReceiveNo);
        P.receiveMax = QString::number(MaxReceiveNo);
    } else {
        P.receiveMin = QStringLiteral("0");
        P.receiveMax = QStringLiteral("0");
    }
}

void Workflow::ShowRegisterFailure(const QString& error)
{
    // The red status and the counts are set before the message, because Message paints and the
    // operator should see them behind it.
    P.status = ErrorRed;
    CountRefreshAfterFailure();
    Message(QStringLiteral("자료등록 오류입니다! 확인하세요 ") + error);
}

QString Workflow::TakenElsewhereText(int receiveNo, int carcassNo)
{
    return QStringLiteral("접수번호 %1, 지육번호 %2 은(는) 방금 다른 단말기에서 등록되었습니다!\n"
                          "이 태그는 등록되지 않았습니다. 다음 지육으로 이동합니다.")
        .arg(receiveNo)
        .arg(carcassNo);
}

registry::Binding Workflow::NewBinding(const QString& ymd, const QString& tag, Half side,
                                       const QString& carcassText) const
{
    registry::Binding b;
    b.day = Day(ymd);
    b.receiveNo = ReceiveNo;
    b.carcassNo = CarcassNo;
    b.tagNo = tag;
    b.side = side;
    b.operName = env_.oper.name;
    b.operId = env_.oper.id;
    b.carcassText = carcassText;
    return b;
}

RegisterResult Workflow::Write(const registry::Binding& b, Confirmed confirmed)
{
    if (WorkingOffline())
        return Journal(b, confirmed);
    RegisterResult result;
    try {
        result = Db([&] { return registry::Register(b); });
    } catch (const DbError& e) {
        // The road to the database failed before the registration ran: nothing was written.
        result.outcome = RegisterResult::Outcome::DatabaseError;
        result.error = e.text();
        result.fault = e.fault();
    }
    bool wentOffline = false;
    result = Settle(b, result, &wentOffline);
    if (wentOffline)
        return Journal(b, confirmed);
    return result;
}

std::optional<registry::Opening> Workflow::OpeningInOneRead(int cattleStart)
{
    if (!OneBatch())
        return std::nullopt;
    const registry::Day day = Day(KillDate);
    try {
        return Db([&] { return registry::ReadOpening(day, cattleStart); });
    } catch (const DbError& e) {
        // With the journal chosen, a server that does not answer puts the station offline and
        // the day's copy answers, as it answers every question then.
        if (!GoOffline(e.fault(), e.text()))
            throw;
        return std::nullopt;
    }
}

bool Workflow::OneBatch() const
{
    // A source of the day's answers other than the registry's own statements (set by whoever
    // built the screen) keeps the questions one by one, where that source answers them.
    return !WorkingOffline() && !env_.server;
}

registry::RegistrationAnswer Workflow::Send(const registry::Registration& r)
{
    registry::RegistrationAnswer a;
    try {
        // A station that journals what the server did not answer keeps the commit apart: a
        // registration it journaled is never committed behind it by a line that comes back.
        const registry::Road road = env_.offline ? registry::Road::SeparateCommit : registry::Road::Auto;
        a = Db([&] { return registry::RegisterWithGuards(r, road); });
    } catch (const DbError& e) {
        // The road to the database failed before the registration ran: nothing was written.
        a = registry::RegistrationAnswer();
        a.result.outcome = RegisterResult::Outcome::DatabaseError;
        a.result.error = e.text();
        a.result.fault = e.fault();
    }
    return a;
}

RegisterResult Workflow::Settle(const registry::Binding& b, const RegisterResult& answer, bool* wentOffline)
{
    RegisterResult result = answer;
    *wentOffline = false;
    LogRegistration(b, result);
    if (result.outcome == RegisterResult::Outcome::DatabaseError && GoOffline(result.fault, result.error)) {
        *wentOffline = true;
        return result;
    }
    switch (result.outcome) {
    case RegisterResult::Outcome::Committed:
        LogText = result.logText;
        BoundHere(b.side);
        if (env_.offline)
            env_.offline->ApplyOnline(EntryOf(b));
        break;
    case RegisterResult::Outcome::TakenElsewhere:
        break;  // the caller moves on and says so
    case RegisterResult::Outcome::DatabaseError:
        // Rolled back: nothing of the attempt is stored; the carcass stays on screen.
        ShowRegisterFailure(result.error);
        break;
    case RegisterResult::Outcome::OtherError:
        P.status = ErrorRed;
        CountRefreshAfterFailure();
        Error(result.error);
        break;
    }
    return result;
}

// --- Offline ---------------------------------------------------------------------------------------

registry::Carcass Workflow::NextCarcass(const registry::Day& day, int start)
{
    return Source().GetRvMtNo(day, start);
}

bool Workflow::GoOffline(DbFault fault, const QString& error)
{
    if (!env_.offline || !env_.offline->GoOffline(fault, error))
        return false;
    ShowOfflineState();
    Paint();
    return true;
}

void Workflow::ShowOfflineState()
{
    // Sets the panel text alone; painting is left to the caller, so several changes can go out in
    // one paint.
    P.offline = env_.offline ? env_.offline->StatusText() : QString();
    // Offline without a copy of the day (opened while the server was away, and never read
    // before): the operator must know that reads register nothing now.
    if (WorkingOffline() && !env_.offline->View().Covers(Day(DateText())))
        P.offline += QStringLiteral(" · 이 날의 작업 자료가 없어 등록할 수 없습니다");
}

RegisterResult Workflow::Journal(const registry::Binding& b, Confirmed confirmed)
{
    Offline& off = *env_.offline;
    // Only what the copy can place is journaled: a registration on a day the copy does not
    // hold, or on a carcass it does not list, would pile reads on a carcass nobody can check.
    if (!off.View().HoldsCarcass(b.day, b.receiveNo, b.carcassNo)) {
        const bool day = off.View().Covers(b.day);
        RegisterResult refused;
        refused.outcome = RegisterResult::Outcome::OtherError;
        refused.error = day ? QStringLiteral("접수번호 %1, 지육번호 %2 은(는) 오프라인 작업 자료에 없는 지육입니다.\n"
                                             "서버 연결 후 등록하십시오.")
                                  .arg(b.receiveNo)
                                  .arg(b.carcassNo)
                            : QStringLiteral("오프라인 작업 자료에 %1 의 작업이 없어 등록할 수 없습니다.\n"
                                             "서버 연결 후 등록하십시오.")
                                  .arg(b.day.ymd);
        LogNotRegistered(b, day ? QStringLiteral("offline: the carcass is not in the day's copy")
                                : QStringLiteral("offline: the day's copy does not hold this date"));
        P.status = ErrorRed;
        ShowOfflineState();
        Message(refused.error);
        return refused;
    }
    journal::Entry e = EntryOf(b);
    // What the operator accepted, as the station knows it: on the server the entry replaces
    // exactly that and nothing else.
    if (confirmed.half)
        e.replaces = off.View().BoundTag(b);
    if (confirmed.tag) {
        if (const std::optional<registry::TagPlace> place = off.View().FindTagPlace(b.day, b.tagNo))
            e.tagWas = PlaceKey(*place);
    }
    RegisterResult result;
    try {
        // The entry keeps how far the server's clock stood from the station's when last read:
        // sent later, it is bound with the operator's moment on the server's clock.
        off.Journal().SetClockOffset(LastServerClockOffsetMs());
        off.Journal().Append(e);
    } catch (const DbError& err) {
        // Not on the disk: not registered, and the operator is told so.
        result.outcome = RegisterResult::Outcome::DatabaseError;
        result.error = err.text();
        LogNotRegistered(b, QStringLiteral("the journal cannot be written: ") + err.text());
        ShowRegisterFailure(err.text());
        return result;
    }
    off.View().Apply(e);
    BoundHere(b.side);
    qCInfo(stationlog::lcRegister).noquote() << "journaled #" + QString::number(e.id) + ":" << RegistrationText(b);
    ShowOfflineState();
    return result;
}

void Workflow::RefreshCopy(const QString& ymd)
{
    // With the server away the copy is left as it is, and the screen does not wait for a
    // connection. During the catch-up, when the server has answered, the day is read although the
    // station is still offline.
    if (!env_.offline || env_.offline->ServerAway())
        return;
    const registry::Day day = Day(ymd);
    try {
        const registry::DayCopy copy = Db([&] { return registry::LoadDayCopy(day); });
        env_.offline->ResetView(copy);
    } catch (const DbError& e) {
        // A server that does not answer is no error for the caller, who goes on with the copy at
        // hand. Other faults are thrown on.
        if (!GoOffline(e.fault(), e.text()))
            throw;
    }
}

void Workflow::CatchUp()
{
    Offline* off = env_.offline.get();
    if (!off || off->Busy())
        return;
    // A journal found damaged (kept aside, a new one started) is said once, naming the file.
    if (const QString notice = off->JournalNotice(); !notice.isEmpty()) {
        off->JournalNoticeShown();
        qCWarning(stationlog::lcRegister).noquote() << "journal notice shown:" << notice;
        Message(notice);
    }
    if (!off->IsOffline()) {
        if (off->CopyDue() && !DateText().isEmpty())
            ReloadCopy(false);
        return;
    }
    if (off->NextToSend())
        SendNext();
    else if (!off->Journal().NextWaiting())
        ReloadCopy(true);
    // Otherwise every waiting entry waits out its pause: the next tick tries again.
}

void RunNow(const std::function<void()>& work, const std::function<void(std::exception_ptr)>& done)
{
    // A null pointer tells done that the work succeeded. Whatever the work throws is caught and
    // handed over, so done runs in both cases and can clear the busy flag; otherwise a failed step
    // would block CatchUp for good.
    std::exception_ptr error;
    try {
        work();
    } catch (...) {
        error = std::current_exception();
    }
    done(error);
}

namespace {

// The background road, or the work at once.
void RunInBackground(const Env& env, std::function<void()> work, std::function<void(std::exception_ptr)> done)
{
    // Without a background road, work and done have both run before this returns. The catch-up
    // then goes through the journal inside the first call, because done calls CatchUp again.
    if (env.background)
        env.background(std::move(work), std::move(done));
    else
        RunNow(work, done);
}

}  // namespace

void Workflow::SendNext()
{
    Offline* off = env_.offline.get();
    const std::optional<journal::Entry> next = off->NextToSend();
    if (!next) {
        if (!off->Journal().NextWaiting())
            ReloadCopy(true);
        return;
    }
    off->SetBusy(true);
    auto result = std::make_shared<SendResult>();
    const journal::Entry entry = *next;
    RunInBackground(
        env_, [result, entry] { *result = SendEntry(entry); },
        [this, result, entry](std::exception_ptr error) {
            ReadPanels();
            Offline* o = env_.offline.get();
            o->SetBusy(false);
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const DbError& e) {
                    result->outcome = SendResult::Outcome::Failed;
                    result->note = e.text();
                    result->fault = e.fault();
                } catch (const std::exception& e) {
                    result->outcome = SendResult::Outcome::Failed;
                    result->note = QString::fromUtf8(e.what());
                }
            }
            const QString what = RegistrationText(BindingOf(entry));
            bool goOn = true;
            switch (result->outcome) {
            case SendResult::Outcome::Sent:
            case SendResult::Outcome::AlreadyThere:
                // Marked the moment it is known on the server; a station that dies
                // before this finds it there next time and counts it as sent.
                // A mark that cannot be written leaves the entry waiting: sent again later, it
                // is found on the server then.
                goOn = o->Journal().MarkSent(entry.id, result->note);
                o->Forget(entry.id);
                o->SetServerAway(false);
                qCInfo(stationlog::lcRegister).noquote()
                    << (result->outcome == SendResult::Outcome::Sent ? "journal sent #"
                                                                     : "journal found on the server #")
                           + QString::number(entry.id) + ":"
                    << what;
                break;
            case SendResult::Outcome::Conflict:
                goOn = o->Journal().MarkConflict(entry.id, result->heldTag, result->tagPlace, result->note);
                o->Forget(entry.id);
                o->SetServerAway(false);
                qCWarning(stationlog::lcRegister).noquote()
                    << "journal conflict #" + QString::number(entry.id) + ":" << what << "--" << result->note
                    << "(kept; nothing written, nothing cleared)";
                if (goOn)
                    HoldRestOfRun(entry);
                break;
            case SendResult::Outcome::Failed:
                // This entry waits out a pause; the others go on. A connection that is gone
                // holds them all back (the server is away); no answer in time may be this
                // entry's alone (another program's lock on its carcass): the next one tells.
                o->Postpone(entry.id, result->note);
                qCWarning(stationlog::lcRegister).noquote()
                    << "journal not sent #" + QString::number(entry.id) + ":" << what << "--" << result->note;
                o->SetServerAway(true);
                goOn = result->fault != DbFault::ConnectionLost;
                break;
            }
            ShowOfflineState();
            Paint();
            if (goOn)
                CatchUp();
        });
}

void Workflow::ReloadCopy(bool returning)
{
    Offline* off = env_.offline.get();
    off->SetBusy(true);
    const int ticket = off->BeginReload();
    auto copy = std::make_shared<registry::DayCopy>();
    const registry::Day day = Day(DateText());
    RunInBackground(
        env_, [copy, day] { *copy = registry::LoadDayCopy(day); },
        [this, copy, returning, ticket](std::exception_ptr error) {
            ReadPanels();
            Offline* o = env_.offline.get();
            o->SetBusy(false);
            if (error) {
                o->AbandonReload();
                if (returning) {
                    o->SetServerAway(true);
                    ShowOfflineState();
                    Paint();
                    return;
                }
                // Online: a server that does not answer is found here first.
                try {
                    std::rethrow_exception(error);
                } catch (const DbError& e) {
                    if (!GoOffline(e.fault(), e.text()))
                        qCWarning(stationlog::lcRegister).noquote() << "the day's copy is not read again:" << e.text();
                } catch (const std::exception& e) {
                    qCWarning(stationlog::lcRegister).noquote() << "the day's copy is not read again:" << e.what();
                }
                return;
            }
            if (o->IsOffline() != returning || (!returning && o->ServerAway())) {
                // The station went offline (or came back) while the copy was read: the state
                // that holds now decides what the copy is laid under.
                o->AbandonReload();
                return;
            }
            // Entries made while the copy was read wait in the journal and are laid over it,
            // as are registrations the server took meanwhile.
            if (!o->FinishReload(ticket, *copy) || !returning)
                return;
            o->SetServerAway(false);
            if (o->Journal().Count(journal::State::Waiting) == 0) {
                o->SetOffline(false);
                qCInfo(stationlog::lcRegister) << "online again: the journal is sent";
                // Counts as the server has them now; a screen that had no day to show (opened
                // while the server was away) opens it now.
                try {
                    if (!KillDate.isEmpty() && P.receiveNo.isEmpty() && P.carcassNo.isEmpty())
                        OpenDay();
                    CountRefresh();
                } catch (const std::exception& e) {
                    qCWarning(stationlog::lcRegister).noquote() << "back online, the day is not shown:" << e.what();
                }
            }
            ShowOfflineState();
            Paint();
        });
}

bool Workflow::RetryConflict(qint64 id)
{
    if (!env_.offline)
        return false;
    const std::optional<journal::Entry> e = env_.offline->Journal().Find(id);
    // The entry may have been handled since the list was shown; one that is gone or no longer a
    // conflict is not registered again.
    if (!e || e->state != journal::State::Conflict)
        return false;
    const QString text = QStringLiteral("접수번호 %1, 지육번호 %2, 태그 %3\n%4\n다시 등록하시겠습니까?")
                             .arg(e->receiveNo)
                             .arg(e->carcassNo)
                             .arg(e->tagNo, e->note);
    if (!Question(text, msg::Icon::Question))
        return false;
    // The registration goes back as a new entry with its own id, which is why the entry is looked
    // up again under that id before it is laid over the copy.
    const qint64 again = env_.offline->Journal().Retry(id);
    qCWarning(stationlog::lcRegister).noquote()
        << "journal conflict #" + QString::number(id) + " registered again as #" + QString::number(again);
    env_.offline->View().Apply(*env_.offline->Journal().Find(again));
    // Set even on a station that is online. CatchUp looks at the journal only in the offline
    // state, so without this the new entry would wait unsent. The server is not marked away, and
    // the next CatchUp sends it.
    env_.offline->SetOffline(true);
    ShowOfflineState();
    return true;
}

void Workflow::HoldRestOfRun(const journal::Entry& conflict)
{
    // The entries made after it on the same day and species followed the same view of the day,
    // which the conflict has just shown wrong: sent by themselves they could put a carcass's
    // halves, or the next carcasses, under two stations' tags. They wait with the conflict for
    // the operator. What each entry knowingly replaced stays with it for a later 다시 등록.
    Offline* o = env_.offline.get();
    QList<journal::Entry> waiting;
    try {
        waiting = o->Journal().Entries(journal::State::Waiting);
    } catch (const DbError& e) {
        qCWarning(stationlog::lcRegister).noquote() << "the journal cannot be read:" << e.text();
        return;
    }
    const QString note = QStringLiteral("앞선 등록(번호 %1)이 서버와 충돌하여 보류되었습니다 - 확인 후 다시 등록하십시오")
                             .arg(conflict.id);
    for (const journal::Entry& e : waiting) {
        if (e.id <= conflict.id || e.onlineCode != conflict.onlineCode || e.ymd != conflict.ymd
            || e.animalCd != conflict.animalCd)
            continue;
        if (!o->Journal().MarkConflict(e.id, e.replaces, e.tagWas, note))
            return;
        o->Forget(e.id);
        qCWarning(stationlog::lcRegister).noquote() << "journal held #" + QString::number(e.id) + " with conflict #"
                                                           + QString::number(conflict.id) + ":"
                                                    << RegistrationText(BindingOf(e));
    }
}

int Workflow::RetryAllConflicts()
{
    if (!env_.offline)
        return 0;
    const QList<journal::Entry> conflicts = env_.offline->Journal().Entries(journal::State::Conflict);
    if (conflicts.isEmpty()
        || !Question(QStringLiteral("충돌 %1건을 모두 다시 등록하시겠습니까?\n서버에 있는 것을 이 단말기의 등록으로 바꿉니다.")
                         .arg(conflicts.size()),
                     msg::Icon::Question))
        return 0;
    int n = 0;
    for (const journal::Entry& e : conflicts) {
        const qint64 again = env_.offline->Journal().Retry(e.id);
        if (again == 0)
            continue;
        ++n;
        qCWarning(stationlog::lcRegister).noquote()
            << "journal conflict #" + QString::number(e.id) + " registered again as #" + QString::number(again);
        if (const std::optional<journal::Entry> a = env_.offline->Journal().Find(again))
            env_.offline->View().Apply(*a);
    }
    if (n > 0)
        env_.offline->SetOffline(true);
    ShowOfflineState();
    return n;
}

int Workflow::DiscardAllConflicts()
{
    if (!env_.offline)
        return 0;
    const QList<journal::Entry> conflicts = env_.offline->Journal().Entries(journal::State::Conflict);
    if (conflicts.isEmpty()
        || !Question(QStringLiteral("충돌 %1건을 모두 버리시겠습니까?\n서버에 있는 것이 그대로 남습니다.").arg(conflicts.size()),
                     msg::Icon::Warning))
        return 0;
    int n = 0;
    for (const journal::Entry& e : conflicts) {
        if (!env_.offline->Journal().Discard(e.id))
            continue;
        ++n;
        qCWarning(stationlog::lcRegister).noquote() << "journal conflict #" + QString::number(e.id) + " dropped";
    }
    ShowOfflineState();
    return n;
}

void Workflow::DiscardConflict(qint64 id)
{
    if (!env_.offline)
        return;
    env_.offline->Journal().Discard(id);
    qCWarning(stationlog::lcRegister).noquote() << "journal conflict #" + QString::number(id) + " dropped";
    ShowOfflineState();
}

void Workflow::Arrive(int receiveNo, int carcassNo)
{
    arrived_ = true;
    arrivedYmd_ = DateText();
    boundHere_ = 0;
    arrivedReceiveNo_ = receiveNo;
    arrivedCarcassNo_ = carcassNo;
}

bool Workflow::ArrivedAt(int receiveNo, int carcassNo, Half h) const
{
    const int bit = h == Half::Left ? 1 : 2;
    return arrived_ && arrivedYmd_ == DateText() && arrivedReceiveNo_ == receiveNo && arrivedCarcassNo_ == carcassNo && !(boundHere_ & bit);
}

void Workflow::LogRefusal(const QString& tag, Half side, const QString& why) const
{
    registry::Binding b = NewBinding(DateText(), tag, side, QString());
    // The members may still hold an earlier carcass, because Register sets them after the first
    // checks. The log should name what stood on the panel, with 0 for a missing number.
    b.receiveNo = PanelNumber(P.receiveNo);
    b.carcassNo = PanelNumber(P.carcassNo);
    LogNotRegistered(b, why);
}

void Workflow::TagResetClick()
{
    // Clicks one to nine are just counted. The tenth drops the waiting tag and starts the count
    // again at 0.
    if (++TagResetClicks < 10)
        return;
    ForgetWaitingTag();
    TagNo.clear();
    TagResetClicks = 0;
    P.status = WaitingBlue;
}

// --- Pig -------------------------------------------------------------------------------------------

PigWorkflow::PigWorkflow(Env env) : Workflow(registry::Species::Pig, std::move(env))
{
}

void PigWorkflow::Reset(const QDate& serverDate)
{
    CarcassNo = ReceiveNo = TotalCount = InputCount = 0;
    MinReceiveNo = MaxReceiveNo = MinCarcassNo = MaxCarcassNo = 0;
    TagResetClicks = 0;
    AnimalCode = registry::AnimalCode(registry::Species::Pig);
    P.tag.clear();
    ClearScreen();
    // Set here for OpenDay, which must follow: Reset itself reads nothing from the database. A
    // date is kept as text, such as 2026-03-02.
    KillDate = serverDate.toString(QStringLiteral("yyyy-MM-dd"));
}

void PigWorkflow::OpenDay()
{
    RefreshCopy(KillDate);
    ShowOfflineState();
    if (const std::optional<registry::Opening> o = OpeningInOneRead(0)) {
        ShowStartingCarcass(o->maxBound, o->next);
        ShowReceiveRange(o->receiveRange);
        ShowCarcassRange(o->carcassRange);
        return;
    }
    FindStartingCarcass();
    ReceiveRangeRefresh(KillDate);
    CarcassRangeRefresh(KillDate);
}

void PigWorkflow::FindStartingCarcass()
{
    const registry::Day day = Day(KillDate);
    const registry::MaxBound bound = Source().GetMaxRvNo(day);
    ReceiveNo = bound.found ? bound.value : 0;
    ShowStartingCarcass(bound, NextCarcass(day, ReceiveNo));
}

void PigWorkflow::ShowStartingCarcass(const registry::MaxBound& bound, const registry::Carcass& next)
{
    ReceiveNo = bound.found ? bound.value : 0;
    if (next.found) {
        ShowCarcass(next);
    } else if (bound.found) {
        Message(DayComplete);
        P.receiveNo = QString::number(ReceiveNo);
    } else {
        Message(NoShipment);
    }
}

void PigWorkflow::ShowCarcass(const registry::Carcass& next)
{
    ReceiveNo = next.receiveNo;
    CarcassNo = next.carcassNo;
    // The members and the arrival mark are set from the same numbers, so Register's ArrivedAt
    // matches as long as the operator registers the carcass shown.
    Arrive(ReceiveNo, CarcassNo);
    ShowSkinType(next.skin);
    P.receiveNo = QString::number(ReceiveNo);
    P.carcassNo = QString::number(CarcassNo);
}

void PigWorkflow::ShowSkinType(SkinType skin)
{
    P.skin = registry::SkinTypeText(skin);
    // The shipment gives no skin type, so the operator is asked to type it, and the focus request
    // takes the screen to that field.
    if (skin == SkinType::Missing) {
        Message(QStringLiteral("돈피구분 코드가 존재하지 않습니다. 수기로 입력하십시요!"));
        P.focusSkin = true;
    }
}

void PigWorkflow::SetEntryField(KeypadTarget target)
{
    P.entry = target;
}

void PigWorkflow::ClearScreen()
{
    SetEntryField(KeypadTarget::ReceiveNo);
    P.status = WaitingBlue;
    P.tag.clear();
    Recent.Clear();
}

void PigWorkflow::CarcassRangeRefresh(const QString& ymd)
{
    ShowCarcassRange(ReceiveNo < 0 ? registry::Range{} : Source().GetMinMaxMtNo(Day(ymd), ReceiveNo));
}

void PigWorkflow::ShowCarcassRange(const registry::Range& r)
{
    if (ReceiveNo < 0) {
        Message(EnterReceiveNo);
    } else {
        MinCarcassNo = r.min;
        MaxCarcassNo = r.max;
        if (r.found) {
            P.carcassMin = QString::number(MinCarcassNo);
            P.carcassMax = QString::number(MaxCarcassNo);
            return;
        }
    }
    P.carcassMin = QStringLiteral("0");
    P.carcassMax = QStringLiteral("0");
}

void PigWorkflow::Digit(const QString& digit)
{
    // A typed number is the operator's own choice, no longer the carcass the search offered. If it
    // turns out to be bound, Register asks about it instead of treating it as lost to another
    // station. The skin type does not change the carcass, so the mark stays.
    if (P.entry != KeypadTarget::SkinType)
        Leave();
    auto show = [this](const QString& text) { Message(text); };
    switch (P.entry) {
    case KeypadTarget::ReceiveNo:
        AppendDigit(P.receiveNo, digit, ReceiveTooLong, show);
        break;
    case KeypadTarget::CarcassNo:
        // A carcass number means nothing for pigs without its receive number. The digit is dropped
        // and ClearScreen puts the entry back on the receive number, also emptying the tag field.
        if (P.receiveNo.isEmpty()) {
            Message(QStringLiteral("접수 번호를 입력하십시요!"));
            ClearScreen();
        } else {
            AppendDigit(P.carcassNo, digit, CarcassTooLong, show);
        }
        break;
    case KeypadTarget::SkinType: {
        const QString skinned = registry::SkinTypeText(SkinType::Skinned);
        const QString scalded = registry::SkinTypeText(SkinType::Scalded);
        if (digit == QLatin1String("1"))
            P.skin = skinned;
        else if (digit == QLatin1String("2"))
            P.skin = scalded;
        // Tests the field and not the digit. A 5 on an empty field leaves it empty and brings the
        // message; a 5 on a field that already holds a valid type changes nothing and says
        // nothing.
        if (P.skin != skinned && P.skin != scalded) {
            P.skin.clear();
            Message(QStringLiteral("돈피구분은 1:박피 2:탕박 입니다. 확인하십시요!"));
        }
        break;
    }
    }
}

void PigWorkflow::RangeOfTypedReceiveNo()
{
    const QString no = P.receiveNo.trimmed();
    // An empty field or 0 leaves ReceiveNo and the range shown as they are.
    if (!no.isEmpty() && no != QLatin1String("0")) {
        ReceiveNo = StrToInt(no);
        CarcassRangeRefresh(DateText());
    }
}

void PigWorkflow::SelectEntry(KeypadTarget target)
{
    SetEntryField(target);
    if (target == KeypadTarget::CarcassNo)
        RangeOfTypedReceiveNo();
}

void PigWorkflow::EmptyEntry(KeypadTarget target)
{
    if (target != KeypadTarget::SkinType)
        Leave();
    SetEntryField(target);
    switch (target) {
    case KeypadTarget::ReceiveNo:
        P.receiveNo.clear();
        break;
    case KeypadTarget::CarcassNo:
        P.carcassNo.clear();
        // The limits shown must belong to the receive number now on the panel, which may have been
        // typed since the last read.
        RangeOfTypedReceiveNo();
        break;
    case KeypadTarget::SkinType:
        P.skin.clear();
        break;
    }
}

void PigWorkflow::SetTag(const QString& tag)
{
    TagNo = tag;
    P.tag = tag;
}

void PigWorkflow::SetStatus(const Status& s)
{
    P.status = s;
}

void PigWorkflow::ForgetWaitingTag()
{
    P.tag.clear();
}

void PigWorkflow::Register()
{
    const QString ymd = DateText();
    const QString tag = P.tag.trimmed();

    const QString no = P.receiveNo.trimmed();
    if (no.isEmpty() || StrToInt(no) == 0) {
        LogRefusal(tag, Half::Left, QStringLiteral("no receive number"));
        Message(EnterReceiveNo);
        return;
    }
    const QString jiNo = P.carcassNo.trimmed();
    if (jiNo.isEmpty() || StrToInt(jiNo) == 0) {
        LogRefusal(tag, Half::Left, QStringLiteral("no carcass number"));
        Message(EnterCarcassNo);
        return;
    }
    if (tag.size() != TagLength) {
        LogRefusal(tag, Half::Left, QStringLiteral("the tag is not 11 characters"));
        Message(CheckTag);
        return;
    }
    ReceiveNo = StrToInt(no);
    CarcassNo = StrToInt(jiNo);

    if (OneBatch())
        RegisterInOneBatch(ymd, tag, jiNo);
    else
        RegisterByStatements(ymd, tag, jiNo, true, true, Confirmed{});
}

void PigWorkflow::RegisterByStatements(const QString& ymd, const QString& tag, const QString& carcassText,
                                       bool askCarcass, bool askTag, Confirmed confirmed)
{
    const registry::Day day = Day(ymd);
    // The checks ask the database: an error there is a failed registration, shown as one.
    bool carcassFree = !confirmed.half;
    try {
        if (askCarcass && Source().CarcassBoundCount(day, ReceiveNo, CarcassNo) > 0) {
            if (ArrivedAt(ReceiveNo, CarcassNo, Half::Left)) {
                LogRefusal(tag, Half::Left, QStringLiteral("bound by another station since the screen moved to it"));
                LostRace(ymd, tag, ReceiveNo, CarcassNo);
                return;
            }
            carcassFree = false;
            confirmed.half = true;
            if (!Question(AlreadyBound, msg::Icon::None)) {
                LogRefusal(tag, Half::Left, QStringLiteral("the carcass is bound; the operator answered no"));
                P.status = WaitingBlue;
                return;
            }
        }
        if (askTag && Source().TagBoundCount(day, tag) > 0) {
            if (!Question(TagAlreadyBound, msg::Icon::None)) {
                LogRefusal(tag, Half::Left, QStringLiteral("the tag is bound; the operator answered no"));
                P.status = WaitingBlue;
                return;
            }
            confirmed.tag = true;
        }
    } catch (const DbError& e) {
        LogRefusal(tag, Half::Left, QStringLiteral("the checks failed: ") + e.text());
        ShowRegisterFailure(e.text());
        return;
    }

    P.status = Status{QStringLiteral("등록"), colours::Green};
    registry::Binding b = NewBinding(ymd, tag, Half::Left, carcassText);
    // Found free just now: a binding found inside the transaction is another station's.
    b.expectFree = carcassFree;
    const RegisterResult result = Write(b, confirmed);
    if (result.outcome == RegisterResult::Outcome::TakenElsewhere) {
        LostRace(ymd, tag, b.receiveNo, b.carcassNo);
        return;
    }
    if (result.ok())
        MoveToNextCarcass(ymd);
}

void PigWorkflow::RegisterInOneBatch(const QString& ymd, const QString& tag, const QString& carcassText)
{
    registry::Registration r;
    r.binding = NewBinding(ymd, tag, Half::Left, carcassText);
    r.guardCarcass = true;
    r.guardTag = true;
    r.readNext = true;
    r.nextFrom = ReceiveNo;
    r.readCarcassRange = true;
    Confirmed confirmed;
    // The status word the questions are asked over: the one shown before the command.
    const Status before = P.status;
    registry::RegistrationAnswer a;
    for (;;) {
        P.status = Status{QStringLiteral("등록"), colours::Green};
        a = Send(r);
        if (a.guard == registry::Guard::None)
            break;
        P.status = before;
        if (a.guard == registry::Guard::CarcassBound) {
            if (ArrivedAt(ReceiveNo, CarcassNo, Half::Left)) {
                LogRefusal(tag, Half::Left, QStringLiteral("bound by another station since the screen moved to it"));
                LostRace(ymd, tag, ReceiveNo, CarcassNo);
                return;
            }
            confirmed.half = true;
            if (!Question(AlreadyBound, msg::Icon::None)) {
                LogRefusal(tag, Half::Left, QStringLiteral("the carcass is bound; the operator answered no"));
                P.status = WaitingBlue;
                return;
            }
            // A deliberate re-registration: the carcass's binding is replaced.
            r.guardCarcass = false;
            r.binding.expectFree = false;
        } else {
            if (!Question(TagAlreadyBound, msg::Icon::None)) {
                LogRefusal(tag, Half::Left, QStringLiteral("the tag is bound; the operator answered no"));
                P.status = WaitingBlue;
                return;
            }
            confirmed.tag = true;
            r.guardTag = false;
            // The carcass test passed (or was answered): a carcass found free and bound by the
            // time the batch goes again was bound by another station meanwhile.
            r.guardCarcass = false;
            r.binding.expectFree = !confirmed.half;
        }
    }
    bool wentOffline = false;
    const RegisterResult result = Settle(r.binding, a.result, &wentOffline);
    if (wentOffline) {
        // The server stopped answering: the questions not asked yet are asked of the day's copy,
        // and the registration goes to the journal.
        P.status = before;
        RegisterByStatements(ymd, tag, carcassText, r.guardCarcass, r.guardTag, confirmed);
        return;
    }
    if (result.outcome == RegisterResult::Outcome::TakenElsewhere) {
        LostRace(ymd, tag, r.binding.receiveNo, r.binding.carcassNo);
        return;
    }
    if (!result.ok())
        return;
    // A registration confirmed after its answer was lost, or reads that failed after the
    // commit: the reads are made now.
    const bool readsHeld = a.readsDone && a.readError.isEmpty() && !a.result.confirmedAfterLostAnswer
                           && PanelNumber(P.receiveNo) == r.nextFrom;
    MoveToNextCarcass(ymd, readsHeld ? &a : nullptr);
}

void PigWorkflow::LostRace(const QString& ymd, const QString& tag, int receiveNo, int carcassNo)
{
    // The tag was not registered, so it must not stay remembered as recently used; the operator
    // can still use it on another carcass.
    Recent.Forget(tag);
    P.tag.clear();
    TagNo.clear();
    MoveToNextCarcass(ymd);
    // Comes last, so the next carcass is on the screen behind it. The text names the lost carcass
    // from the parameters, as the members have moved on by now.
    Message(TakenElsewhereText(receiveNo, carcassNo));
}

void PigWorkflow::MoveToNextCarcass(const QString& ymd, const registry::RegistrationAnswer* reads)
{
    // The binding is committed. Should the database fail from here on, the screen stays on the
    // carcass just registered, says so, and re-reads the counts where it can.
    const int registeredRv = ReceiveNo;
    const int registeredMt = CarcassNo;
    const QString registeredSkin = P.skin;
    try {
        ReceiveNo = StrToInt(P.receiveNo.trimmed());
        CarcassNo = StrToInt(P.carcassNo.trimmed());
        const registry::Day day = Day(ymd);
        const registry::Carcass next = reads ? reads->next : NextCarcass(day, ReceiveNo);
        if (next.found) {
            ShowCarcass(next);
            P.status = WaitingBlue;
        } else {
            P.status = DoneRed;
        }
        if (reads) {
            ShowCounts(reads->totalCount, reads->inputCount);
            ShowCarcassRange(reads->carcassRange);
        } else {
            CountRefresh();
            CarcassRangeRefresh(ymd);
        }
    } catch (const std::exception& e) {
        ReceiveNo = registeredRv;
        CarcassNo = registeredMt;
        P.receiveNo = QString::number(registeredRv);
        P.carcassNo = QString::number(registeredMt);
        P.skin = registeredSkin;
        P.status = ErrorRed;
        Error(e);
        CountRefreshAfterFailure();
    }
}

void PigWorkflow::Lookup()
{
    const QString ymd = DateText();
    const QString no = P.receiveNo.trimmed();
    if (no.isEmpty() || no == QLatin1String("0")) {
        Message(EnterReceiveNo);
        return;
    }
    ReceiveNo = StrToInt(no);
    const registry::Day day = Day(ymd);
    const registry::Carcass c = Source().GetMtNo(day, ReceiveNo);
    if (c.found) {
        CarcassNo = c.carcassNo;
        Arrive(ReceiveNo, CarcassNo);
        ShowSkinType(c.skin);
        P.carcassNo = QString::number(CarcassNo);
    } else {
        Message(QStringLiteral("접수번호 : ") + QString::number(ReceiveNo)
                + QStringLiteral("번의 작업이 완료되었습니다!"));
        P.carcassNo = QStringLiteral("0");
    }
    CarcassRangeRefresh(ymd);
}

// --- Cattle ----------------------------------------------------------------------------------------

namespace {

// The breed codes the breed button steps through, in order; the last one leads to the first.
const QStringList BreedCycle = {QStringLiteral("11"), QStringLiteral("12"), QStringLiteral("13"),
                                QStringLiteral("14"), QStringLiteral("19"), QStringLiteral("21"),
                                QStringLiteral("22"), QStringLiteral("23"), QStringLiteral("24")};
const QStringList SexCycle = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")};

// The next code of a cycle; a code outside the cycle stays.
QString Next(const QStringList& cycle, const QString& code)
{
    const qsizetype i = cycle.indexOf(code);
    // With nine breed codes, 19 at index 4 leads to 21 at index 5, and 24 at index 8 gives (8 + 1)
    // % 9 = 0, which is 11 again.
    return i < 0 ? code : cycle[(i + 1) % cycle.size()];
}

// The cattle screen has a status for each half: P.leftStatus for the left, P.status for the right.
const Status LeftWaiting{QStringLiteral("좌대기"), colours::Blue};
const Status RightWaiting{QStringLiteral("우대기"), colours::Blue};

}  // namespace

CattleWorkflow::CattleWorkflow(Env env) : Workflow(registry::Species::Cattle, std::move(env))
{
    P.entry = KeypadTarget::CarcassNo;
}

void CattleWorkflow::Reset(const QDate& serverDate)
{
    CarcassNo = 0;
    ReceiveNo = 0;
    TotalCount = 0;
    InputCount = 0;
    MinReceiveNo = 0;
    MaxReceiveNo = 0;
    TagResetClicks = 0;
    AnimalCode = registry::AnimalCode(registry::Species::Cattle);
    SetLeftTag(QString());
    SetRightTag(QString());
    Side = Half::Left;
    ShowSide();
    ClearScreen();
    // After ClearScreen, which enables the selectors; set before it, the value would be lost.
    P.selectorsEnabled = false;
    KillDate = serverDate.toString(QStringLiteral("yyyy-MM-dd"));
}

void CattleWorkflow::OpenDay()
{
    RefreshCopy(KillDate);
    ShowOfflineState();
    if (const std::optional<registry::Opening> o = OpeningInOneRead(CarcassNo)) {
        ShowCounts(o->totalCount, o->inputCount);
        ShowStartingCarcass(o->maxBound, o->next);
        ShowReceiveRange(o->receiveRange);
        return;
    }
    CountRefresh();

    const registry::Day day = Day(KillDate);
    const registry::MaxBound bound = Source().GetMaxRvNo(day);
    ShowStartingCarcass(bound, NextCarcass(day, CarcassNo));
    ReceiveRangeRefresh(KillDate);
}

void CattleWorkflow::ShowStartingCarcass(const registry::MaxBound& bound, const registry::Carcass& next)
{
    ReceiveNo = bound.value;
    if (next.found) {
        ShowCarcass(next);
    } else if (bound.found) {
        Message(DayComplete);
        P.receiveNo = QString::number(ReceiveNo);
    } else {
        Message(NoShipment);
    }
}

void CattleWorkflow::ClearScreen()
{
    P.entry = KeypadTarget::CarcassNo;
    P.status = RightWaiting;
    P.leftStatus = LeftWaiting;

    // Codes and names are set as fixed pairs without a database read, so the screen can be cleared
    // while the server is away. A changed default needs both its code and its name changed.
    BreedCode = QStringLiteral("11");
    P.breed = QStringLiteral("한우");
    SexCode = QStringLiteral("1");
    P.sex = QStringLiteral("암");

    Side = Half::Left;
    ShowSide();

    P.selectorsEnabled = true;

    TagNo.clear();
    SetLeftTag(QString());
    SetRightTag(QString());
}

void CattleWorkflow::Clear()
{
    ClearScreen();
    P.registerEnabled = true;
}

void CattleWorkflow::ShowCarcass(const registry::Carcass& next)
{
    // The carcass a search found; its breed and sex when the shipment row has them.
    ReceiveNo = next.receiveNo;
    CarcassNo = next.carcassNo;
    Arrive(ReceiveNo, CarcassNo);
    P.receiveNo = QString::number(ReceiveNo);
    P.carcassNo = QString::number(CarcassNo);
    if (next.attributesFound) {
        BreedCode = next.breedCode;
        SexCode = next.sexCode;
        P.breed = next.breedName;
        P.sex = next.sexName;
    }
}

void CattleWorkflow::ShowSide()
{
    P.side = Side == Half::Left ? Status{QStringLiteral("좌"), colours::Blue}
                                : Status{QStringLiteral("우"), colours::Red};
}

// A tag field shows its half's waiting tag: whenever a field is emptied, that half no longer
// waits, so a new read can fill it again.
void CattleWorkflow::SetLeftTag(const QString& tag)
{
    LeftTag = tag;
    P.leftTag = tag;
}

void CattleWorkflow::SetRightTag(const QString& tag)
{
    RightTag = tag;
    P.rightTag = tag;
}

void CattleWorkflow::ForgetWaitingTag()
{
    SetLeftTag(QString());
}

void CattleWorkflow::SelectEntry(KeypadTarget target)
{
    // The chosen field is emptied, so typing starts a new number, and the carcass on the screen is
    // no longer the one a search arrived at.
    Leave();
    P.entry = target;
    if (target == KeypadTarget::ReceiveNo)
        P.receiveNo.clear();
    else
        P.carcassNo.clear();
}

void CattleWorkflow::Digit(const QString& digit)
{
    Leave();
    auto show = [this](const QString& text) { Message(text); };
    if (P.entry == KeypadTarget::ReceiveNo)
        AppendDigit(P.receiveNo, digit, ReceiveTooLong, show);
    else
        AppendDigit(P.carcassNo, digit, CarcassTooLong, show);
}

void CattleWorkflow::NextBreed()
{
    BreedCode = Next(BreedCycle, BreedCode);
    P.breed = Source().getCommon(registry::CodeGroup::Breed, BreedCode);
}

void CattleWorkflow::NextSex()
{
    SexCode = Next(SexCycle, SexCode);
    P.sex = Source().getCommon(registry::CodeGroup::Sex, SexCode);
}

void CattleWorkflow::ToggleSide()
{
    Side = registry::Other(Side);
    ShowSide();
}

bool CattleWorkflow::TagRead(const QString& tag)
{
    // Returns false only when both halves already wait. A tag that is read but not stored, because
    // it repeats or its half is full, still returns true.
    TagNo = tag;
    // Both halves wait for registration: the read is dropped.
    if (P.leftTag.trimmed().size() == TagLength && P.rightTag.trimmed().size() == TagLength)
        return false;

    // Keeps one tag from landing on both halves when it is read twice. From an empty screen, tag A
    // fills the left and Side turns to the right; A again is ignored; tag B fills the right and
    // Side returns to the left.
    if (tag != LeftTag && tag != RightTag) {
        if (Side == Half::Left && LeftTag.isEmpty()) {
            LeftTag = tag;
            Side = Half::Right;
            P.leftTag = LeftTag;
            P.leftStatus = Status{QStringLiteral("좌읽음"), colours::Red};
            // Shows the half just read, although Side already names the half the next read will
            // fill.
            P.side = Status{QStringLiteral("좌"), colours::Blue};
        } else if (Side != Half::Left && RightTag.isEmpty()) {
            RightTag = tag;
            Side = Half::Left;
            P.rightTag = RightTag;
            P.status = Status{QStringLiteral("우읽음"), colours::Red};
            P.side = Status{QStringLiteral("우"), colours::Red};
        }
        // Otherwise the half that Side names holds a tag already: nothing is stored.
    }
    return true;
}

bool CattleWorkflow::RegisterWaitingHalf(const std::function<void()>& command)
{
    bool taken = false;
    // The left half goes first. Only the member is emptied here: the panel field still holds the
    // tag while the command runs, and Register takes the tag from the panel.
    if (LeftTag.size() == TagLength) {
        Side = Half::Left;
        LeftTag.clear();
        taken = true;
    } else if (RightTag.size() == TagLength) {
        Side = Half::Right;
        RightTag.clear();
        taken = true;
    }
    if (taken)
        command();
    TagNo.clear();
    SetLeftTag(QString());
    return taken;
}

void CattleWorkflow::Register()
{
    const QString ymd = DateText();
    const QString left = P.leftTag.trimmed();
    const QString right = P.rightTag.trimmed();

    if (PanelNumber(P.receiveNo) == 0) {
        LogRefusal(QString(), Side, QStringLiteral("no receive number"));
        Message(EnterReceiveNo);
        return;
    }
    if (PanelNumber(P.carcassNo) == 0) {
        LogRefusal(QString(), Side, QStringLiteral("no carcass number"));
        Message(EnterCarcassNo);
        return;
    }
    if (P.breed.trimmed().isEmpty()) {
        Message(QStringLiteral("품종 구분을 입력하십시요!"));
        return;
    }
    if (P.sex.trimmed().isEmpty()) {
        Message(QStringLiteral("성별 구분을 입력하십시요!"));
        return;
    }
    if (P.side.word.trimmed().isEmpty()) {
        Message(QStringLiteral("좌,우 구분을 입력하십시요!"));
        return;
    }

    // The half: the left field first, so with both fields holding a tag the right one waits
    // for the next command.
    if (left.size() == TagLength) {
        TagNo = left;
        Side = Half::Left;
        SetLeftTag(QString());
    } else if (right.size() == TagLength) {
        TagNo = right;
        Side = Half::Right;
        SetRightTag(QString());
    } else {
        LogRefusal(QString(), Side, QStringLiteral("no tag of 11 characters waits"));
        Message(CheckTag);
        return;
    }
    ShowSide();

    ReceiveNo = PanelNumber(P.receiveNo);
    CarcassNo = PanelNumber(P.carcassNo);
    const registry::Binding binding = NewBinding(ymd, TagNo, Side, P.carcassNo.trimmed());
    if (OneBatch())
        RegisterInOneBatch(binding);
    else
        RegisterByStatements(binding, true, true, Confirmed{});
}

void CattleWorkflow::RegisterByStatements(registry::Binding binding, bool askHalf, bool askTag, Confirmed confirmed)
{
    // The check asks the database: an error there is a failed registration, shown as one.
    int tagBound = 0;
    bool halfBound = confirmed.half;
    if (askHalf || askTag) {
        try {
            const HalfChecks checks = Source().CattleChecks(binding);
            if (askTag)
                tagBound = checks.tagRows;
            if (askHalf)
                halfBound = checks.halfBound;
        } catch (const DbError& e) {
            LogNotRegistered(binding, QStringLiteral("the checks failed: ") + e.text());
            ShowRegisterFailure(e.text());
            return;
        }
    }
    if (askHalf && halfBound && ArrivedAt(ReceiveNo, CarcassNo, Side)) {
        LogNotRegistered(binding, QStringLiteral("bound by another station since the screen moved to it"));
        LostRace(binding.day, binding.receiveNo, binding.carcassNo);
        return;
    }
    confirmed.half = halfBound;  // a deliberate re-registration of the half
    if (tagBound >= 1) {
        if (!Question(TagAlreadyBound, msg::Icon::Question)) {
            LogNotRegistered(binding, QStringLiteral("the tag is bound; the operator answered no"));
            P.status = WaitingBlue;
            return;
        }
        confirmed.tag = true;
    }

    // A half found free just now and bound inside the transaction was bound by another
    // station; a half that was bound is registered again (a repair), as always.
    binding.expectFree = !halfBound;
    const RegisterResult result = Write(binding, confirmed);
    if (result.outcome == RegisterResult::Outcome::TakenElsewhere) {
        LostRace(binding.day, binding.receiveNo, binding.carcassNo);
        return;
    }
    if (result.ok())
        MoveOn(binding.day, nullptr);
}

void CattleWorkflow::RegisterInOneBatch(const registry::Binding& binding)
{
    registry::Registration r;
    r.binding = binding;
    r.guardCarcass = true;
    r.guardTag = true;
    // The next carcass is searched for after the right half only.
    r.readNext = Side == Half::Right;
    r.nextFrom = CarcassNo;
    Confirmed confirmed;
    registry::RegistrationAnswer a;
    for (;;) {
        a = Send(r);
        if (a.guard == registry::Guard::None)
            break;
        if (a.guard == registry::Guard::CarcassBound) {
            if (ArrivedAt(ReceiveNo, CarcassNo, Side)) {
                LogNotRegistered(binding, QStringLiteral("bound by another station since the screen moved to it"));
                LostRace(binding.day, binding.receiveNo, binding.carcassNo);
                return;
            }
            // A half that was bound is registered again (a repair), without a question.
            confirmed.half = true;
            r.guardCarcass = false;
            r.binding.expectFree = false;
        } else {
            if (!Question(TagAlreadyBound, msg::Icon::Question)) {
                LogNotRegistered(binding, QStringLiteral("the tag is bound; the operator answered no"));
                P.status = WaitingBlue;
                return;
            }
            confirmed.tag = true;
            r.guardTag = false;
            // A half found free and bound by the time the batch goes again was bound by another
            // station meanwhile.
            r.guardCarcass = false;
            r.binding.expectFree = !confirmed.half;
        }
    }
    bool wentOffline = false;
    const RegisterResult result = Settle(r.binding, a.result, &wentOffline);
    if (wentOffline) {
        // The server stopped answering: the checks not made yet are made on the day's copy, and
        // the registration goes to the journal.
        RegisterByStatements(binding, r.guardCarcass, r.guardTag, confirmed);
        return;
    }
    if (result.outcome == RegisterResult::Outcome::TakenElsewhere) {
        LostRace(binding.day, binding.receiveNo, binding.carcassNo);
        return;
    }
    if (!result.ok())
        return;
    // A registration confirmed after its answer was lost, or reads that failed after the
    // commit: the reads are made now.
    const bool readsHeld = a.readsDone && a.readError.isEmpty() && !a.result.confirmedAfterLostAnswer
                           && Side == binding.side && CarcassNo == r.nextFrom;
    MoveOn(binding.day, readsHeld ? &a : nullptr);
}

void CattleWorkflow::MoveOn(const registry::Day& day, const registry::RegistrationAnswer* reads)
{
    try {
        AfterRegistration(day, reads);
    } catch (const std::exception& e) {
        // The screen keeps the carcass just registered (or the next one, when only the counts
        // failed), flags the error and shows its text; a committed binding stays.
        P.status = ErrorRed;
        CountRefreshAfterFailure();
        Error(e);
    }
}

void CattleWorkflow::LostRace(const registry::Day& day, int receiveNo, int carcassNo)
{
    // Both tags were read for the lost carcass. Left in the fields, the other one could be
    // registered to the next carcass by mistake.
    SetLeftTag(QString());
    SetRightTag(QString());
    TagNo.clear();
    // On to the next untagged carcass, from its left half, as after a right half.
    Side = Half::Right;
    try {
        AfterRegistration(day);
    } catch (const std::exception& e) {
        P.status = ErrorRed;
        CountRefreshAfterFailure();
        Error(e);
    }
    // If no further carcass is found, or the search fails, Side is still the right half set above
    // and the panel has to show it.
    ShowSide();
    Message(TakenElsewhereText(receiveNo, carcassNo));
}

void CattleWorkflow::AfterRegistration(const registry::Day& day, const registry::RegistrationAnswer* reads)
{
    if (Side == Half::Left) {
        // The right half of the same carcass is next.
        Side = Half::Right;
        ShowSide();
        P.leftStatus = LeftWaiting;
    } else {
        const registry::Carcass next = reads ? reads->next : NextCarcass(day, CarcassNo);
        if (next.found) {
            ShowCarcass(next);
            Side = Half::Left;
            ShowSide();
            P.leftStatus = LeftWaiting;
            P.status = RightWaiting;
        } else {
            P.status = DoneRed;
            P.leftStatus = DoneRed;
        }
    }
    if (reads)
        ShowCounts(reads->totalCount, reads->inputCount);
    else
        CountRefresh();
}

void CattleWorkflow::Lookup()
{
    Leave();
    const QString carcassText = P.carcassNo.trimmed();
    if (carcassText.isEmpty()) {
        Message(QStringLiteral("지육번호를 입력하십시요!"));
        return;
    }
    const registry::Day day = Day(DateText());
    CarcassNo = StrToInt(carcassText);

    const registry::ExBinding bound = Source().AucTagGetExMtNo(day, CarcassNo);
    if (bound.found) {
        ReceiveNo = bound.receiveNo;
        CarcassNo = bound.carcassNo;
        TaggedHalves = Source().LeftRightCheck(day, CarcassNo);
        QString question;
        Half side = Half::Left;
        switch (TaggedHalves) {
        case registry::TaggedHalves::LeftOnly:
            question = QStringLiteral("(좌)로 태그정보에 등록되어 있습니다. (우)로 등록 작업을 계속 하시겠습니까?");
            side = Half::Right;
            break;
        case registry::TaggedHalves::RightOnly:
            question = QStringLiteral("(우)로 태그정보에 등록되어 있습니다. (좌)로 등록 작업을 계속 하시겠습니까?");
            side = Half::Left;
            break;
        case registry::TaggedHalves::Both:
            question = QStringLiteral("태그정보에 (좌)-(우)로 등록되어 있습니다. 작업을 계속 하시겠습니까?");
            side = Half::Left;
            break;
        case registry::TaggedHalves::None:
            break;
        }
        if (!question.isEmpty()) {
            if (!Question(question, msg::Icon::Question)) {
                P.selectorsEnabled = false;
                P.receiveNo.clear();
                P.carcassNo.clear();
                return;
            }
            Side = side;
            ShowSide();
        }
    }

    const std::optional<registry::Shipment> shipment = Source().CarcassLookup(day, CarcassNo);
    if (!shipment) {
        Message(QStringLiteral("지육번호 : ") + QString::number(CarcassNo)
                + QStringLiteral("는 존재하지 않습니다. 확인하십시요!"));
        P.carcassNo.clear();
        return;
    }
    P.receiveNo = shipment->receiveNo;
    const Names names = Source().BreedAndSex(shipment->kindCd, shipment->sexCd);
    P.breed = names.breed;
    P.sex = names.sex;
    P.selectorsEnabled = false;

    if (!bound.found) {
        Side = Half::Left;
        ShowSide();
    }
}

}  // namespace tagging
