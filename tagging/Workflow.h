#pragma once
// The tagging workflow both screens run, without a widget: the carcass being worked on, the
// keypad, the checks before a registration and their questions, the registration and what
// each of its outcomes shows, the move to the next untagged carcass, the counts and ranges,
// the tag reset. The pig and the cattle screen are two variants of it: a pig carcass takes one
// tag and shows its skin type; a cattle carcass takes a tag on each half and shows its breed
// and sex.
//
// The workflow decides what the screen shows and keeps it in Panels, by the control that shows
// it. A screen copies what the operator can change into Panels before each call (ReadPanels)
// and paints Panels when the workflow asks (Env::paint: before every message and question, so
// a box never stands over a stale screen) and after each call. Messages and questions go
// through the message service (tagging/Messages.h). The database's errors outside the register
// command are thrown to the caller, whose handler shows them.
#include "controller/Colours.h"
#include "controller/PigIntake.h"
#include "registry/Registry.h"
#include "tagging/DaySource.h"
#include "tagging/Messages.h"
#include "tagging/Offline.h"

#include <QDate>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tagging {

// A status word and the colour it is shown in.
struct Status {
    QString word;
    colours::Rgb colour = colours::Blue;
    bool operator==(const Status&) const = default;
};

// The number panel the keypad writes to (the pig screen's EntryField 1, 2, 3).
enum class KeypadTarget { ReceiveNo, CarcassNo, SkinType };

// What a tagging screen shows, by the control that shows it.
struct Panels {
    QString receiveNo;                             // pnNo
    QString carcassNo;                             // pnJiNo
    Status status;                                 // PnMsg3
    QString registered;                            // pnMsg1 "등록 : n"
    QString waiting;                               // pnMsg2 "대기 : n"
    QString receiveMin, receiveMax;                // pnstno, pnedno
    KeypadTarget entry = KeypadTarget::ReceiveNo;  // the light-green panel
    // pig
    QString skin;                    // PnDonPi
    QString tag;                     // edTagNo
    QString carcassMin, carcassMax;  // pnjistno, pnjiedno
    bool focusSkin = false;          // PnDonPi takes the focus (set once; the screen resets it)
    // cattle
    QString breed, sex;            // PnPum, PnSex
    Status side;                   // PnLr
    Status leftStatus;             // pnMsg4
    QString leftTag, rightTag;     // edLTagNo, edrTagno
    bool selectorsEnabled = true;  // btnPum, btnSex
    bool registerEnabled = true;   // btnSav
    // both: the offline line (empty when the station is online with nothing to report)
    QString offline;
};

// The operator logged in: the user table's number (per_cd) and name (per_nm), written with
// every binding.
struct Operator {
    QString id;
    QString name;
};

// What the workflow needs of its screen.
struct Env {
    std::function<QString()> onlineCode;  // the office code the port check read from Setup.ini
    std::function<QString()> date;        // the date picker's date, "YYYY-MM-DD"
    std::function<void()> paint;          // show Panels now
    // Runs a piece of database work and waits for it (on the database thread, without
    // freezing the screen); rethrows what it throws. Unset: the work runs at once.
    std::function<void(const std::function<void()>&)> database;
    // Set when the market chose [database] offline=journal: the station's copy of the day and
    // its journal.
    std::shared_ptr<Offline> offline;
    // Runs `work` on the database thread without making the operator wait, then `done` on this
    // thread with what the work threw (or nullptr). Unset: both at once.
    std::function<void(std::function<void()> work, std::function<void(std::exception_ptr)> done)> background;
    // Copies what the operator can change into Panels (before work that did not start from a
    // handler, such as the catch-up's answers, changes Panels). Unset: Panels are the truth.
    std::function<void()> readPanels;
    // The day's questions on the server. Unset: the registry's statements on `database`.
    std::shared_ptr<const DaySource> server;
    // Who works at the station: the bindings are written in their name.
    Operator oper;
};

// The background road's answer without a database thread: the work at once, then `done` with
// what it threw (or nullptr).
void RunNow(const std::function<void()>& work, const std::function<void(std::exception_ptr)>& done);

// What the operator knowingly accepted before a registration: the carcass (half) already
// bound, the tag bound elsewhere that day. An entry journaled offline replaces on the server
// only what the operator accepted.
struct Confirmed {
    bool half = false;
    bool tag = false;
};

class Workflow {
public:
    Workflow(registry::Species species, Env env);
    virtual ~Workflow() = default;
    Workflow(const Workflow&) = delete;
    Workflow& operator=(const Workflow&) = delete;

    registry::Species species() const { return species_; }

    // What the screen shows.
    Panels P;

    // Screen-state values both screens keep.
    QString KillDate;
    QString AnimalCode;
    int ReceiveNo = 0;
    int CarcassNo = 0;
    int TotalCount = 0;
    int InputCount = 0;
    int MinReceiveNo = 0;
    int MaxReceiveNo = 0;
    int TagResetClicks = 0;
    QString TagNo;
    QString LogText;  // the note of the last binding written (audit err_text)

    // The registry's view of the day: the office code, a date text, this species.
    registry::Day Day(const QString& ymd) const;
    QString DateText() const { return env_.date(); }
    QString OnlineCode() const { return env_.onlineCode(); }

    // --- Steps both screens take -----------------------------------------------------------
    // Back to the opening values on the server's date (KillDate); the entry state cleared.
    virtual void Reset(const QDate& serverDate) = 0;
    // The day at opening, once the settings hold a valid office code: where the work stands,
    // the next untagged carcass, the ranges and counts.
    virtual void OpenDay() = 0;
    // "취 소": the entry state back to its start.
    virtual void ClearScreen() = 0;
    // A keypad digit for the selected panel (at most four digits a number).
    virtual void Digit(const QString& digit) = 0;
    // The register command, for a press of the button or the controller's register request.
    virtual void Register() = 0;
    // The lookup ("조 회").
    virtual void Lookup() = 0;
    // Another date chosen: the receive range and the counts of that date.
    void DateChanged();

    // TotalCount, InputCount, then "대기 : " total-input and "등록 : " input.
    void CountRefresh();
    // The same from counts read already.
    void ShowCounts(int total, int input);
    // The receive range of the date ("0" when there is none).
    void ReceiveRangeRefresh(const QString& ymd);
    // The same from a range read already.
    void ShowReceiveRange(const registry::Range& r);

    // The ten-double-click reset of the waiting tag; leaving the label starts the count again.
    void TagResetClick();
    void TagResetExit() { TagResetClicks = 0; }

    // The message when another station bound the carcass first.
    static QString TakenElsewhereText(int receiveNo, int carcassNo);

    // --- Working on while the server is away ([database] offline=journal) -------------------
    // The offline state, or nullptr when the market did not choose it.
    Offline* OfflineMode() const { return env_.offline.get(); }
    // True while the station works from its copy of the day and its journal.
    bool WorkingOffline() const { return env_.offline && env_.offline->IsOffline(); }
    // One step of catching up, for the screen's timer: while offline, the oldest waiting entry
    // is sent (or, with none waiting, the server is asked for the day again), on the database
    // road that does not make the operator wait; each answer leads to the next step at once,
    // a failure to the next tick. While online, the day's copy is read again in the same way
    // once it is older than its limit (what other stations bound meanwhile); a read the server
    // does not answer puts the station offline before the operator's next registration waits.
    void CatchUp();
    // The day's copy read again from the server (at opening, for another date, back online).
    void RefreshCopy(const QString& ymd);
    // A conflict resolved: "다시 등록" after the operator confirms (false when they do not),
    // or "버리기".
    bool RetryConflict(qint64 id);
    void DiscardConflict(qint64 id);
    // Every conflict at once, after one question: registered again, or dropped. The number done.
    int RetryAllConflicts();
    int DiscardAllConflicts();
    // The offline line into Panels.
    void ShowOfflineState();

protected:
    // Database work, through the screen's database road.
    template <typename F>
    auto Db(F&& f) const -> decltype(f())
    {
        using R = decltype(f());
        if (!env_.database)
            return f();
        if constexpr (std::is_void_v<R>) {
            env_.database([&] { f(); });
        } else {
            std::optional<R> r;
            env_.database([&] { r.emplace(f()); });
            return std::move(*r);
        }
    }

    void Paint() const;
    // What the operator changed on the screen into Panels (for work that answers later).
    void ReadPanels() const;
    void Message(const QString& text) const;
    // A Yes/No question titled "작업선택", Yes by default.
    bool Question(const QString& text, msg::Icon icon) const;
    void Error(const std::exception& e) const;
    void Error(const QString& text) const;

    // Re-reads the counts after a failed registration where the database answers; shows the
    // last ones again otherwise.
    void CountRefreshAfterFailure();
    // A registration that failed on the database (its checks or its transaction): "오류" in
    // red, the counts read again where the database answers, and the message with the
    // database's first error line.
    void ShowRegisterFailure(const QString& error);
    // The registration as one transaction, logged; a failure (not a lost race) is shown.
    // Offline (or when the server stops answering with offline=journal) it goes to the journal.
    registry::RegisterResult Write(const registry::Binding& b, Confirmed confirmed = {});
    // Online on the server's own connection: a registration goes as one batch with its
    // questions as guards and the reads that follow it (Send), instead of the questions, Write
    // and the reads one by one.
    bool OneBatch() const;
    // The screen's opening on KillDate in one read (the cattle's search from cattleStart), on
    // the batch's terms; none: the opening is read through the day's source, one question at
    // a time (offline, or the server stopped answering just now with the journal chosen).
    std::optional<registry::Opening> OpeningInOneRead(int cattleStart);
    // One batch on the database road; a road that fails before it runs is a DatabaseError.
    registry::RegistrationAnswer Send(const registry::Registration& r);
    // A batch's result, as Write shows it: logged; committed: remembered; a failure shown. When
    // the server stopped answering and the station went offline, nothing is shown and
    // *wentOffline is set: the caller finishes the registration offline.
    registry::RegisterResult Settle(const registry::Binding& b, const registry::RegisterResult& result,
                                    bool* wentOffline);
    // The day's questions, answered by the server or the day's copy (StationDay decides).
    const DaySource& Source() const { return *source_; }
    // The next untagged carcass from `start` on, from the server or the day's copy.
    registry::Carcass NextCarcass(const registry::Day& day, int start);
    // Puts the station offline when the market chose the journal and the fault is a server
    // that does not answer or a connection lost; false otherwise.
    bool GoOffline(DbFault fault, const QString& error);
    // The binding of the tag to the carcass (half) shown, for the logged-in operator.
    registry::Binding NewBinding(const QString& ymd, const QString& tag, registry::Half side,
                                 const QString& carcassText) const;

    // What the tag reset forgets: the tag waiting on the screen.
    virtual void ForgetWaitingTag() = 0;

    // The carcass the screen moved to by itself. A search for the next carcass finds only
    // carcasses without a binding, so a binding of this carcass found later was made by another
    // station since: a lost race, not a repair the operator could know of. Keying numbers in or
    // looking a carcass up forgets it (a deliberate re-registration asks as always).
    // A half this station bound itself since is no race when it is registered again.
    // The arrival belongs to its date: another date forgets it.
    void Arrive(int receiveNo, int carcassNo);
    void Leave() { arrived_ = false; }
    void BoundHere(registry::Half h) { boundHere_ |= h == registry::Half::Left ? 1 : 2; }
    bool ArrivedAt(int receiveNo, int carcassNo, registry::Half h) const;
    // One log line for a register request that writes nothing, and why.
    void LogRefusal(const QString& tag, registry::Half side, const QString& why) const;

private:
    // The registration into the journal, before the screen shows it.
    registry::RegisterResult Journal(const registry::Binding& b, Confirmed confirmed);
    void SendNext();
    // A conflict found at catch-up: the later entries of its run are held with it.
    void HoldRestOfRun(const journal::Entry& conflict);
    // The day's copy read in the background; `returning`: the journal is sent and the station
    // goes back online when nothing waits.
    void ReloadCopy(bool returning);
    std::unique_ptr<StationDay> source_;
    bool arrived_ = false;
    QString arrivedYmd_;
    int boundHere_ = 0;  // the halves bound by this station since the arrival (1 left, 2 right)
    int arrivedReceiveNo_ = 0;
    int arrivedCarcassNo_ = 0;
    registry::Species species_;
    Env env_;
};

// --- Pig -------------------------------------------------------------------------------------

class PigWorkflow : public Workflow {
public:
    explicit PigWorkflow(Env env);

    int MinCarcassNo = 0;
    int MaxCarcassNo = 0;
    // The tags the controller's register requests handed over lately (the intake's memory).
    RecentTags Recent;

    void Reset(const QDate& serverDate) override;
    void OpenDay() override;
    void ClearScreen() override;
    void Digit(const QString& digit) override;
    void Register() override;
    void Lookup() override;

    // Selecting a number panel (a touch), and emptying it for retyping (a double-click).
    void SelectEntry(KeypadTarget target);
    void EmptyEntry(KeypadTarget target);
    // The carcass range of ReceiveNo for the date ("0" when there is none).
    void CarcassRangeRefresh(const QString& ymd);

    // The controller's side: the tag read, and the status word it shows.
    void SetTag(const QString& tag);
    void SetStatus(const Status& s);

protected:
    void ForgetWaitingTag() override;

private:
    void FindStartingCarcass();
    // The carcass the screen opens on: the next untagged one, or the message of a day done
    // or without a shipment.
    void ShowStartingCarcass(const registry::MaxBound& bound, const registry::Carcass& next);
    void ShowSkinType(registry::SkinType skin);
    // A carcass the next-carcass search found: the screen moves to it.
    void ShowCarcass(const registry::Carcass& next);
    // `reads`: what the registration's batch read after its commit (none: read now).
    void MoveToNextCarcass(const QString& ymd, const registry::RegistrationAnswer* reads = nullptr);
    // The carcass range of ReceiveNo shown from a range read already.
    void ShowCarcassRange(const registry::Range& r);
    // The register command after its entry checks: the questions still to ask through the
    // day's source (the carcass test when askCarcass, the tag test when askTag), then Write
    // and the move on. `confirmed`: what the operator accepted already.
    void RegisterByStatements(const QString& ymd, const QString& tag, const QString& carcassText,
                              bool askCarcass, bool askTag, Confirmed confirmed);
    // The same as one batch with its guards: a guard that fires asks its question and the batch
    // goes again without it.
    void RegisterInOneBatch(const QString& ymd, const QString& tag, const QString& carcassText);
    // Another station bound the carcass first: nothing written, the tag forgotten everywhere
    // (only a new read registers it), the next untagged carcass, and the message naming the
    // carcass taken.
    void LostRace(const QString& ymd, const QString& tag, int receiveNo, int carcassNo);
    // The panel the keypad writes to.
    void SetEntryField(KeypadTarget target);
    void RangeOfTypedReceiveNo();
};

// --- Cattle ----------------------------------------------------------------------------------

class CattleWorkflow : public Workflow {
public:
    explicit CattleWorkflow(Env env);

    registry::Half Side = registry::Half::Left;  // the half the next read or registration is for
    QString BreedCode = QStringLiteral("11");
    QString SexCode = QStringLiteral("1");
    QString LeftTag;  // tags read for each half, waiting for registration
    QString RightTag;
    registry::TaggedHalves TaggedHalves = registry::TaggedHalves::None;  // what the last lookup found bound

    void Reset(const QDate& serverDate) override;
    void OpenDay() override;
    void ClearScreen() override;
    void Digit(const QString& digit) override;
    void Register() override;
    void Lookup() override;

    // A number panel selected by a touch: emptied, and the keypad writes to it.
    void SelectEntry(KeypadTarget target);
    void NextBreed();   // btnPum: the next breed of the cycle, by its name
    void NextSex();     // btnSex
    void ToggleSide();  // btnLr
    // "취 소" on the cattle screen also enables the register button again.
    void Clear();

    // The controller's side. A tag read fills the waiting tag of the half Side names and turns
    // Side to the other half; false when both halves wait already (the read is dropped).
    bool TagRead(const QString& tag);
    // A register request: the left waiting tag first, else the right one, is taken for the
    // register command (run by `command`); false when no half waits. Afterwards TagNo and the
    // left field are empty, whatever the command did.
    bool RegisterWaitingHalf(const std::function<void()>& command);

protected:
    void ForgetWaitingTag() override;

private:
    void ShowCarcass(const registry::Carcass& next);
    void ShowStartingCarcass(const registry::MaxBound& bound, const registry::Carcass& next);
    void ShowSide();  // PnLr: "좌" in blue for the left, "우" in red for the right
    void SetLeftTag(const QString& tag);
    void SetRightTag(const QString& tag);
    // After the commit: the half advance and the counts. Throws DbError.
    // `reads`: what the registration's batch read after its commit (none: read now).
    void AfterRegistration(const registry::Day& day, const registry::RegistrationAnswer* reads = nullptr);
    // The register command after the half is chosen, as in RegisterByStatements (the half's
    // test when askHalf, the tag's when askTag) and as one batch.
    void RegisterByStatements(registry::Binding binding, bool askHalf, bool askTag, Confirmed confirmed);
    void RegisterInOneBatch(const registry::Binding& binding);
    // After a committed registration: the half advance and the counts; a failure shown.
    void MoveOn(const registry::Day& day, const registry::RegistrationAnswer* reads);
    // Another station bound the half first: nothing read for that carcass is carried to the
    // next one (both waiting tags are forgotten and can be read again), the screen moves on to
    // the next untagged carcass, and the message naming the carcass taken is shown even when
    // moving on fails.
    void LostRace(const registry::Day& day, int receiveNo, int carcassNo);
};

}  // namespace tagging
