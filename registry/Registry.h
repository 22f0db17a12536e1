#pragma once
// Every statement the tagging screens run on the auction tables: counts, ranges, next-carcass
// searches, binding and audit. Pig and cattle variants stand side by side and differ only
// where the Species says so. The registry takes values and returns values: it shows no
// message and touches no widget. Database failures throw DbError; an office code that is
// not a number throws ConversionError before the statement runs.
#include "config/Errors.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

class TDm_Grd;

namespace registry {

enum class Species { Pig, Cattle };

// The SQL a connection speaks where the statements differ: the embedded database, PostgreSQL
// (QPSQL, or QODBC through psqlODBC), Transact-SQL (SQL Server through FreeTDS), or a server of
// another kind (the plain statements, without locks or row limits).
enum class Dialect { Sqlite, Postgres, TransactSql, Other };
// Opens the connection when it is not open yet (the ODBC driver names the server then).
Dialect DialectOf(TDm_Grd& dm);

// A cattle carcass half, bound to lr_gb: "1" left (좌), "2" right (우). Pig bindings are always
// the left.
enum class Half { Left, Right };
QString LrGb(Half h);
Half Other(Half h);

// Which halves of a cattle carcass hold bindings (the registry's "1".."4").
enum class TaggedHalves { LeftOnly, RightOnly, Both, None };

// The groups of auccommon's codes the screens name: main_cd "18" breeds, "12" sexes.
enum class CodeGroup { Breed, Sex };
QString MainCd(CodeGroup g);

// "2" for pig, "1" for cattle: bound to animal_cd.
QString AnimalCode(Species s);

// The day being worked on: office code (decimal text, as in Setup.ini), slaughter date
// "YYYY-MM-DD", species.
struct Day {
    QString onlineCode;
    QString ymd;
    Species species = Species::Pig;
};

// --- Work range and progress counts -------------------------------------------------------

// Number of the day's carcasses (count of distinct mt_no in the day's carcass set).
int GetTotalCnt(const Day& day);
// Number of the day's tagged carcasses (distinct mt_no bound in auctag; no io_gb, no half).
int GetInputCnt(const Day& day);

struct Range {
    bool found = false;
    int min = 0;
    int max = 0;
};
// The day's receive-number range (always found: an aggregate yields one row; 0..0 on an empty day).
Range GetMinMaxRvNo(const Day& day);
// Pig: the carcass-number range of one receive number; not found (0..0) when it has no carcass.
// A negative receive number is the caller's to refuse (with its message) before calling.
Range GetMinMaxMtNo(const Day& day, int receiveNo);

struct MaxBound {
    bool found = false;
    int value = 0;  // pig: highest receive number bound on the day; cattle: highest carcass number
};
MaxBound GetMaxRvNo(const Day& day);

// --- Next-carcass search ------------------------------------------------------------------

enum class SkinType {
    Missing,  // no aucmeat row for the carcass: the screen asks the operator to key it in
    None,     // a donpi value other than "1" or "2": the panel is emptied silently
    Skinned,  // "1": "박피"
    Scalded   // "2": "탕박"
};
// "박피", "탕박" or empty text.
QString SkinTypeText(SkinType t);

struct Carcass {
    bool found = false;
    int receiveNo = 0;
    int carcassNo = 0;
    // pig: the skin type of the carcass found
    SkinType skin = SkinType::Missing;
    // cattle: breed and sex of the carcass found; attributesFound false when the lookup found
    // no row (the screen then keeps what its panels held)
    bool attributesFound = false;
    QString breedCode, sexCode;
    QString breedName, sexName;  // getCommon(Breed, breedCode), getCommon(Sex, sexCode)
};
// Next untagged carcass. Pig: from a start receive number on, in receive-number then
// carcass-number order, a binding counting only under the same receive number. Cattle: from a
// start carcass number on, ordered by receive number then carcass number, any binding of the
// carcass number counting. The database is asked for the first row only, in that order
// (LIMIT 1, TOP 1 on SQL Server).
// (GetRvMtNo)
Carcass NextUntaggedCarcass(const Day& day, int start);
// Pig: the lowest untagged carcass of one receive number (receiveNo of the result is the one given).
Carcass GetMtNo(const Day& day, int receiveNo);
// Pig: the skin type of one carcass (the lookup both pig searches run on what they found).
// Missing when the day's shipment has no such carcass outside io_gb "32".
SkinType GetSkinType(const Day& day, int receiveNo, int carcassNo);

struct ExBinding {
    bool found = false;
    int receiveNo = 0;
    int carcassNo = 0;
};
// Cattle: an existing binding of a carcass number on the day.
ExBinding AucTagGetExMtNo(const Day& day, int carcassNo);
// Cattle: which halves of a carcass hold bindings.
TaggedHalves LeftRightCheck(const Day& day, int carcassNo);
// Display name of a code in auccommon (empty text when there is none).
QString getCommon(CodeGroup group, const QString& subCd);

// --- The register command's own questions (through QueryToList) ----------------------------
// A statement that fails throws DbError: a lost connection is never "no rows".

// Pig: rows binding this very carcass (receive and carcass number) on the day.
int CarcassBoundCount(const Day& day, int receiveNo, int carcassNo);
// Both: rows binding this tag on the date (any species).
int TagBoundCount(const Day& day, const QString& tagNo);
// Cattle lookup: the shipment row of a carcass number on the day (io_gb <> "32"), the first
// one when there are several; nothing when the day has no such carcass.
struct Shipment {
    QString receiveNo;  // receive_no as the database gives it
    QString kindCd;     // breed code
    QString sexCd;
};
std::optional<Shipment> CarcassLookup(const Day& day, int carcassNo);

// --- Binding and audit ----------------------------------------------------------------------

struct Binding {
    Day day;
    int receiveNo = 0;
    int carcassNo = 0;
    QString tagNo;
    Half side = Half::Left;  // lr_gb: always the left for pig
    QString operName;        // LoginUserName
    QString operId;          // LoginUserId
    // The carcass number as the operator's panel shows it (trimmed), for the note of a new
    // binding; empty: the number itself.
    QString carcassText;
    // The register command found the carcass (pig) or the half (cattle) without a binding just
    // before: a binding found now was written by another station in between, and the
    // registration is refused (TakenElsewhere) instead of clearing it.
    bool expectFree = false;
    // The moment the operator registered, on the server's clock, for a registration sent
    // later than it was made; none: now.
    std::optional<QDateTime> registeredAt;
};

// Clears the binding the carcass (pig) or the carcass half (cattle) already holds. Cattle:
// only the half being registered (lr_gb = side), so registering one half again never takes
// away the other half's binding. The office code is bound as its text here.
// Returns true when there was a binding (it is cleared unless b.expectFree: then nothing changes).
// (DataExCheck)
bool ClearExistingBinding(const Binding& b);
// True when the carcass (pig) or the carcass half (cattle) holds a binding: ClearExistingBinding's own test.
bool IsBound(const Binding& b);
// Inside the registration's transaction, before its checks: locks the carcass being bound
// (PostgreSQL: its aucmeat row, FOR UPDATE; SQL Server: UPDLOCK, HOLDLOCK on its key range), so
// a second station registering the same carcass waits for the first to end and then sees its
// binding; two stations never both bind one half, with or without the key on live bindings.
// The embedded database's transaction holds the write lock already: nothing is run there.
void LockCarcass(const Binding& b);
// True when another tag than the binding's holds a live binding of the carcass (pig) or the
// carcass half (cattle).
bool OtherLiveBinding(const Binding& b);
// True when a database error is the refusal of a second live binding of one carcass half (the
// key auctag_live, in the words of SQLite, PostgreSQL or SQL Server).
bool IsLiveBindingConflict(const QString& error);
// Binds the tag: re-binds the office's row for the tag, or inserts one. On a server without the
// key on the tag, a tag with several rows has its first one re-bound (a live binding before a
// cleared one, the latest day first: P is that row's carcass number) and its other live rows
// cleared, so the tag ends bound once. Returns LogText:
// pig "insert : N" / "update : P", cattle "Insert : N" / "Update : P". The binding time is
// the server clock, read first; a failed read throws (nothing is written with a made-up time).
QString InsertAucTag(const Binding& b);
// Writes the audit row carrying LogText, stamped with a second read of the server clock.
void InsertAucLogTag(const Binding& b, const QString& logText);

struct RegisterResult {
    // TakenElsewhere: another station bound the carcass (half) first; nothing was written.
    enum class Outcome { Committed, DatabaseError, OtherError, TakenElsewhere };
    Outcome outcome = Outcome::Committed;
    QString logText;  // the note of the binding when committed
    QString error;    // the first error text when not
    // Committed, but the commit's answer was lost with the connection: the binding was read
    // back on a new connection and found written (the caller's log says so).
    bool confirmedAfterLostAnswer = false;
    DbFault fault = DbFault::Statement;  // DatabaseError: what kind of database failure it was
    bool ok() const { return outcome == Outcome::Committed; }
};
// One registration as one transaction on the station's connection: start, LockCarcass,
// ClearExistingBinding, InsertAucTag, InsertAucLogTag, commit. A refusal by the key on live
// bindings is TakenElsewhere only when another tag's live binding of the carcass (half) is
// there once rolled back; otherwise it is the DatabaseError it says. On any failure (a database error, a failed clock
// read, a conversion error) it rolls back, so nothing of the attempt remains and no
// transaction stays open. DatabaseError carries the database's first error text (a failed
// server-clock read included); OtherError a conversion error's or other failure's text.
// When the connection breaks during the commit (or the commit gets no answer), whether the
// server wrote the registration is not known: the binding of the carcass (half) is read back
// on a new connection, and the result is Committed (confirmedAfterLostAnswer) when this
// registration's binding is there, DatabaseError when it is not or cannot be read back.
// Nothing is written again either way.
RegisterResult Register(const Binding& b);

// --- One registration with its guards and the reads that follow ----------------------------

// The register command's questions as guards inside the registration: a guard that fires stops
// it before anything is written, and the answer names it. The caller asks the operator and, on
// 예, sends the registration again without that guard.
enum class Guard {
    None,
    CarcassBound,  // pig: the carcass holds a binding (the carcass test); cattle: the half does
    TagBound       // the tag is bound on the day (the tag test)
};

struct Registration {
    // The binding; expectFree as for Register (a guard on the carcass implies it: a carcass
    // found bound there stops the registration as that guard, not as a lost race).
    Binding binding;
    bool guardCarcass = false;
    bool guardTag = false;
    // The reads after a committed registration: both counts always; the next untagged carcass
    // from `nextFrom` (pig: a receive number, cattle: a carcass number) when readNext, as
    // NextUntaggedCarcass; pig: when readCarcassRange, GetMinMaxMtNo of the receive number of
    // the carcass found (of the binding's when none is found).
    bool readNext = false;
    int nextFrom = 0;
    bool readCarcassRange = false;
};

struct RegistrationAnswer {
    Guard guard = Guard::None;  // a guard fired: nothing was written and `result` says nothing more
    RegisterResult result;      // the registration, when no guard fired
    // The reads, when committed: readsDone false and readError set when they failed after the
    // commit (the binding stays).
    bool readsDone = false;
    QString readError;
    int totalCount = 0;
    int inputCount = 0;
    Carcass next;
    Range carcassRange;
};

// How RegisterWithGuards reaches the server. Auto: PostgreSQL through psqlODBC in one text
// (lock, guards and writes, reads: one round trip, one transaction: the server runs a text of
// several statements as one); PostgreSQL through QPSQL, whose prepared statements take one
// statement each, in the fewest bound statements: start, lock, the guards and the writes in one
// data-modifying WITH, commit, the reads in one statement (five round trips); the embedded
// database, SQL Server and any other server by the statements of Register and of the reads
// (Statements, also asked for by name to compare the roads). SeparateCommit: as Auto, but the
// commit is always a statement of its own (psqlODBC too takes the QPSQL road), so a batch sent
// into a line that went quiet, and delivered once the line comes back after the station gave
// up on it, is never committed by itself: for a station that journals what the server did
// not answer, and sends it again later.
enum class Road { Auto, Statements, SeparateCommit };

// One registration on the station's connection as one transaction, with its guards, and the
// reads that follow it. Every value is a bound parameter; the rows written are those of
// Register. A failure anywhere before the commit rolls all of it back (the result says which
// failure, as Register's). When the connection is lost under the commit (or under the one text,
// which commits by itself), the binding is read back on a new connection as Register does:
// Committed with confirmedAfterLostAnswer when this registration's binding is there (its reads
// are not made then: readError says so), DatabaseError when it is not.
RegistrationAnswer RegisterWithGuards(const Registration& r, Road road = Road::Auto);

// The screen's opening in one read: what the registry's operations give when a screen opens
// on a day. Both counts; GetMaxRvNo; the next untagged carcass (pig: from the highest bound
// receive number, 0 when there is none; cattle: from `cattleStart`); GetMinMaxRvNo; pig: the
// carcass range of the receive number the screen then shows (the next carcass's, else the
// highest bound one). On PostgreSQL one statement; elsewhere the operations' own statements.
struct Opening {
    int totalCount = 0;
    int inputCount = 0;
    MaxBound maxBound;
    Carcass next;
    Range receiveRange;
    Range carcassRange;  // pig
};
Opening ReadOpening(const Day& day, int cattleStart = 0, Road road = Road::Auto);

// --- The day's copy: what a station works from while the server does not answer ----------

// One shipped carcass of the day and species, as aucmeat holds it (every row, io_gb and the
// 8000s included: the searches filter as the statements do).
struct CopiedCarcass {
    int receiveNo = 0;
    int carcassNo = 0;
    QString ioGb, donpi, kindCd, sexCd;
};
// One live binding of the date (any species).
struct CopiedBinding {
    QString tagNo;
    QString animalCd;
    int receiveNo = 0;
    int carcassNo = 0;
    QString lrGb;
};
struct DayCopy {
    Day day;
    QList<CopiedCarcass> carcasses;
    QList<CopiedBinding> bindings;
    QMap<QString, QString> breedNames;  // auccommon "18": code -> name
    QMap<QString, QString> sexNames;    // auccommon "12"
};
// The day's carcasses of the species, the date's live bindings and the breed and sex names.
DayCopy LoadDayCopy(const Day& day);

// Where the office's row for a tag binds it now; nothing for a tag without a row or with a
// cleared binding.
struct TagPlace {
    QString ymd;
    QString animalCd;
    int receiveNo = 0;
    int carcassNo = 0;
    QString lrGb;
    bool operator==(const TagPlace&) const = default;
};
std::optional<TagPlace> FindTagPlace(const Day& day, const QString& tagNo);
// The tag bound to the binding's carcass (pig) or carcass half (cattle), as DataExCheck tests
// it; empty text when it holds none.
QString BoundTag(const Binding& b);

}  // namespace registry
