// ctlsim: a stand-in for the tag controller on a pseudo-terminal.
//
// The station opens the pseudo-terminal's slave side as its serial port. The simulator answers
// the station's link checks, sends tag reads, register requests, link, lamp and error frames on
// command, and prints every frame the station sends, decoded, with a time stamp.
#include "protocol/Frame.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Both main() and the help command print this text, and nothing derives it from the code, so a
// change to parse(), framesFor() or the options in main() has to be made here by hand too.
const char* const Usage = R"(usage: ctlsim [--link PATH] [--script FILE] [--auto MS] [--stay] [--silent]

A stand-in for the tag controller. It opens a pseudo-terminal and prints the path of its
slave side on the first line of its output; the station opens that path as its serial port
(name it for COM1..COM8 in the installation file's [ports]).

Options:
  --link PATH    also make PATH a symbolic link to the slave side (removed on exit), so the
                 installation file can name a fixed path, e.g. [ports] COM1=/tmp/tagctl
  --script FILE  run the commands of FILE (one a line) before those of standard input
  --auto MS      every MS milliseconds send a tag read of a generated 11-character tag,
                 and half an interval later a register request
  --stay         keep running at the end of standard input (without it the simulator
                 ends there, unless --auto is given)
  --silent       do not answer the station's link checks (see the link watch time out)
  --help         this text

Commands (standard input or the script; # starts a comment):
  read [TAG]          tag read: frame c with ":TAG:" (a generated 11-character tag if none)
  reg                 register request: frame b
  tag [TAG]           a tag read, then a register request
  link                link frame: a (5 bytes)
  lamp                lamp frame: d (5 bytes)
  error               controller error: frame e
  badcheck COMMAND    send the frames of COMMAND with a wrong check byte
  split [N] COMMAND   send each frame of COMMAND in two writes, the first N bytes (half the
                      frame if N is not given), then the rest 50 ms later
  garbage [N]         N bytes (default 8) that hold no STX or ETX
  raw HEX...          the given bytes as they are, e.g. raw 02 61 30 03 D0
  sleep MS            wait MS milliseconds before the next command
  wait                wait until the station has opened the line
  auto MS | auto off  start or stop the automatic tag reads
  answer on|off       answer the station's link checks or not
  quit                end the simulator

Output, one line per event, with a time stamp:
  send ...   a frame sent to the station (or "not sent" while the line is not open)
  recv ...   a frame from the station, decoded: link check, answer to a/b/c/d with ACK or
             NAK, lamp on 1, lamp on 2, lamp off; "check byte wrong" when it does not match
  line ...   the station opened or closed the line
Frames are only sent while the station has the line open.
)";

// A plain char array and not a QString, because a signal handler may not allocate or call into Qt.
// An empty string means there is no link to remove.
char linkPathForSignal[4096] = {0};

// Uses just unlink() and _exit(), which may be called inside a signal handler. _exit() runs no
// destructors, so cleanup() is not reached and the link has to be removed here.
void OnSignal(int)
{
    if (linkPathForSignal[0])
        ::unlink(linkPathForSignal);
    ::_exit(0);
}

QString Stamp()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

// Flushes after each line, so that a reader behind a pipe or a log file sees an event when it
// happens and not when the stdio buffer fills.
void Print(const QString& line)
{
    const QByteArray out = (Stamp() + u' ' + line + u'\n').toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}

// Gives upper-case pairs with spaces between, e.g. "02 61 30", a form the raw command takes back
// as its arguments.
QString Hex(const QByteArray& b)
{
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

// Any other byte is shown as two hexadecimal digits, so 5 becomes "0x05".
QString ReplyName(std::uint8_t b)
{
    if (b == frame::ACK)
        return QStringLiteral("ACK");
    if (b == frame::NAK)
        return QStringLiteral("NAK");
    return QStringLiteral("0x%1").arg(b, 2, 16, QLatin1Char('0'));
}

// Copies what frame::Build() returns into a QByteArray of its own, so the result does not depend
// on the local v.
QByteArray Frame(char cmd, char sub, const QByteArray& data = QByteArray())
{
    const auto v = frame::Build(cmd, sub, reinterpret_cast<const std::uint8_t*>(data.constData()),
                                std::size_t(data.size()));
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

// What a frame from the station means.
QString Decode(const QByteArray& f)
{
    const auto* u = reinterpret_cast<const std::uint8_t*>(f.constData());
    QString text;
    const char cmd = f.size() > 1 ? f.at(1) : '?';
    // A frame without data has 5 bytes. One data byte makes it 6 and stands at index 3, after the
    // start byte, the command and the sub-command. The size is checked first, so u[3] is read only
    // when it exists.
    const bool withData = f.size() == 6;
    const std::uint8_t data = withData ? u[3] : 0;
    switch (cmd) {
    case 'a':
        // Command a goes both ways: with 5 bytes the station asks, with 6 it answers a link frame.
        // Any other size leaves the text empty for the fallback below.
        text = f.size() == 5 ? QStringLiteral("link check")
               : withData    ? QStringLiteral("answer to a (link): ") + ReplyName(data)
                             : QString();
        break;
    case 'b':
        if (withData)
            text = QStringLiteral("answer to b (register request): ") + ReplyName(data);
        break;
    case 'c':
        if (withData)
            text = QStringLiteral("answer to c (tag read): ") + ReplyName(data);
        break;
    case 'd':
        // For d the data byte is either a lamp order, the characters '0' to '2', or the station's
        // reply to a lamp frame, so the orders are tested before ReplyName() is used.
        if (withData) {
            if (data == '0')
                text = QStringLiteral("lamp off");
            else if (data == '1' || data == '2')
                text = QStringLiteral("lamp on ") + QChar(data);
            else
                text = QStringLiteral("answer to d (lamp): ") + ReplyName(data);
        }
        break;
    default:
        break;
    }
    // Catches unknown commands and known ones of an unexpected size; a b frame of 5 bytes, for
    // example, reads "frame 'b' of 5 bytes".
    if (text.isEmpty())
        text = QStringLiteral("frame '%1' of %2 bytes").arg(QChar(cmd)).arg(f.size());
    // ReplyByte() gives ACK when the check byte matches. The suffix also changes the text that
    // onMasterReadable() compares, so a link check with a wrong check byte is printed but not
    // answered.
    if (frame::ReplyByte(u, std::size_t(f.size())) != frame::ACK)
        text += QStringLiteral(" (check byte wrong)");
    return text;
}

// Runs on the event loop of one thread. Script lines, standard input and the auto timer all enter
// through addLine(), which parses them into queue_, and run() works the queue off in order.
// Answers to link checks are sent past the queue, and auto, answer and help act as soon as they
// are parsed. openPty() has to succeed before the other public methods are called, since it sets
// up the line and connects the timers.
class Simulator : public QObject {
public:
    Simulator(bool answer, bool stay) : answer_(answer), stay_(stay) {}
    // After quit() this finds nothing left to do; it matters when openPty() fails and main()
    // returns early.
    ~Simulator() override { cleanup(); }

    bool openPty(const QString& linkPath, QString* error);
    void addScript(const QStringList& lines);
    void startStdin();
    void setAuto(int ms);

private:
    // One step of the command queue.
    struct Action {
        // Send uses bytes and what, Sleep uses ms, and the other two kinds use no further field.
        enum Kind { Send, Sleep, WaitLine, Quit } kind;
        QByteArray bytes;
        QString what;
        int ms = 0;
    };

    void addLine(const QString& line);
    // Returns false with *error set for a bad line. True with nothing added to out is normal for
    // commands that act at once.
    bool parse(const QString& line, QList<Action>* out, QString* error);
    bool framesFor(const QStringList& words, QList<QPair<QByteArray, QString>>* out, QString* error);
    void run();
    void send(const QByteArray& bytes, const QString& what);

    void checkLine();
    void onMasterReadable();
    void lineClosed();
    void onStdin();
    void maybeFinish();
    void quit();
    void cleanup();
    QString nextTag();

    // -1 while no pseudo-terminal is open; cleanup() relies on this to close it once.
    int master_ = -1;
    QString slave_;
    // Set after the symbolic link has been made, so cleanup() does not remove a path that
    // openPty() refused to replace.
    QString link_;
    // While true, masterNotifier_ watches the line and lineCheck_ is stopped; while false it is
    // the other way round. checkLine() and lineClosed() switch all three together.
    bool connected_ = false;
    bool answer_ = true;
    bool stay_ = false;
    bool stdinDone_ = false;
    // Set while a Sleep action is running; it holds back the whole queue, including lines added in
    // the meantime.
    bool sleeping_ = false;
    bool finished_ = false;
    QSocketNotifier* masterNotifier_ = nullptr;
    QSocketNotifier* stdinNotifier_ = nullptr;
    QTimer lineCheck_;
    QTimer auto_;
    // 0 means that automatic reads are off. Any other value also keeps the simulator alive at the
    // end of standard input.
    int autoMs_ = 0;
    QList<Action> queue_;
    // Bytes of a line whose newline has not arrived yet.
    QByteArray stdinBuffer_;
    // Lives as long as the simulator because a read may end anywhere, also in the middle of a
    // frame.
    frame::Assembler assembler_;
    // 0 until nextTag() has picked a starting number.
    qint64 tagCounter_ = 0;
};

bool Simulator::openPty(const QString& linkPath, QString* error)
{
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of this process.
    // grantpt() and unlockpt() must come before any open of the slave side.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        *error = QStringLiteral("cannot open a pseudo-terminal: ") + QString::fromLocal8Bit(std::strerror(errno));
        // A failure can leave master_ open here; the destructor closes it.
        return false;
    }
    const char* name = ::ptsname(master_);
    if (!name) {
        *error = QStringLiteral("no slave name: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    slave_ = QString::fromLocal8Bit(name);
    // Raw bytes both ways: no echo, no line editing, no character translation.
    termios t{};
    if (::tcgetattr(master_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // A slave side that was never opened does not show as closed to the master; opening and
    // closing it once does, so the line reads as closed until the station opens it.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave >= 0)
        ::close(slave);

    if (!linkPath.isEmpty()) {
        const QByteArray p = QFile::encodeName(linkPath);
        struct stat st {};
        // lstat() looks at the link itself, so a link left by an earlier run is found even if its
        // target is gone. A link is replaced, while a file or directory of that name is refused.
        if (::lstat(p.constData(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                *error = QStringLiteral("%1 exists and is not a symbolic link").arg(linkPath);
                return false;
            }
            ::unlink(p.constData());
        }
        if (::symlink(name, p.constData()) != 0) {
            *error = QStringLiteral("cannot make the link %1: %2")
                         .arg(linkPath, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        link_ = linkPath;
        // Copies at most 4095 bytes into the zeroed array, so the last byte still ends the string.
        std::strncpy(linkPathForSignal, p.constData(), sizeof linkPathForSignal - 1);
    }

    // The first line says where the station finds the line.
    std::printf("%s\n", name);
    std::fflush(stdout);

    masterNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    // Stays off until checkLine() sees the station, because a line that is hung up would wake the
    // notifier without end.
    masterNotifier_->setEnabled(false);
    connect(masterNotifier_, &QSocketNotifier::activated, this, [this] { onMasterReadable(); });
    // While nobody has the slave side open the master reports a hang-up at once on every
    // poll; so the line is looked at now and then instead of being watched.
    lineCheck_.setInterval(100);
    connect(&lineCheck_, &QTimer::timeout, this, [this] { checkLine(); });
    lineCheck_.start();
    // Each tick feeds ordinary command lines through the queue. With an interval of 1000 ms that
    // is a read, a sleep of 500 ms and a register request, and commands typed meanwhile wait
    // behind them.
    connect(&auto_, &QTimer::timeout, this, [this] {
        const QString tag = nextTag();
        addLine(QStringLiteral("read ") + tag);
        addLine(QStringLiteral("sleep %1").arg(autoMs_ / 2));
        addLine(QStringLiteral("reg"));
    });
    checkLine();
    return true;
}

void Simulator::checkLine()
{
    // A timeout of 0 makes this a mere look that does not block. POLLHUP means that nobody has the
    // slave side open.
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & POLLHUP))
        return;
    connected_ = true;
    lineCheck_.stop();
    Print(QStringLiteral("line opened by the station"));
    masterNotifier_->setEnabled(true);
    // Bytes the station wrote while opening the line are read first, so a link check among them is
    // answered before run() sends queued frames. connected_ has to be true by now, or both calls
    // would treat the line as closed.
    onMasterReadable();
    run();
}

// Leaves the queue alone. Later Send actions are reported as not sent, and a wait command holds
// the queue until the line opens again.
void Simulator::lineClosed()
{
    if (!connected_)
        return;
    connected_ = false;
    masterNotifier_->setEnabled(false);
    Print(QStringLiteral("line closed by the station"));
    lineCheck_.start();
}

void Simulator::onMasterReadable()
{
    if (!connected_)
        return;
    char buf[1024];
    // Reads until nothing is left. The loop can end on an open line because the master is
    // non-blocking and read() then fails with EAGAIN.
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            assembler_.Feed(reinterpret_cast<const std::uint8_t*>(buf), std::size_t(n),
                            [this](const std::array<std::uint8_t, frame::BufferSize>& b, int len) {
                                const QByteArray f(reinterpret_cast<const char*>(b.data()), len);
                                const QString what = Decode(f);
                                Print(QStringLiteral("recv %1  [%2]").arg(what, Hex(f)));
                                // Compares the whole decoded text, so the wording in Decode() is
                                // part of this condition and both have to change together.
                                if (answer_ && what == QStringLiteral("link check"))
                                    send(Frame('a', '0'), QStringLiteral("link frame (answer to the link check)"));
                            });
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // End of file or EIO: the station closed its side.
        lineClosed();
        return;
    }
}

// Frames for a closed line are dropped with a message and not kept for later; a script that needs
// them delivered puts wait in front.
void Simulator::send(const QByteArray& bytes, const QString& what)
{
    if (!connected_) {
        Print(QStringLiteral("not sent (the line is not open): %1  [%2]").arg(what, Hex(bytes)));
        return;
    }
    // write() may take just a part, so done counts the bytes already accepted and the loop goes on
    // from there.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Also reached when the station does not read and the terminal's buffer is full: the
        // non-blocking write fails instead of stalling the event loop, and the rest of the bytes
        // is given up.
        Print(QStringLiteral("write failed after %1 bytes: %2")
                  .arg(done)
                  .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    Print(QStringLiteral("send %1  [%2]").arg(what, Hex(bytes)));
}

QString Simulator::nextTag()
{
    // Seeds from the clock so that runs started in different seconds begin with different tags. If
    // the seconds end in 123456, the first tag is 41123456000 and the next 41123456001. The sum
    // stays at 11 digits, and each second has 1000 numbers before the next second's start.
    if (tagCounter_ == 0)
        tagCounter_ = 41000000000LL + (QDateTime::currentSecsSinceEpoch() % 1000000) * 1000;
    return QString::number(tagCounter_++);
}

// Builds the frames but sends nothing; parse() may still alter or split them. Each frame is paired
// with the text that is printed for it.
bool Simulator::framesFor(const QStringList& words, QList<QPair<QByteArray, QString>>* out, QString* error)
{
    const QString cmd = words.value(0).toLower();
    if (cmd == u"read" || cmd == u"tag") {
        if (words.size() > 2) {
            *error = QStringLiteral("a tag is one word");
            return false;
        }
        // A generated tag is taken when the line is parsed, so the numbers follow the order of
        // input, not the time of sending.
        const QString tag = words.size() > 1 ? words.at(1) : nextTag();
        out->append({Frame('c', '1', ':' + tag.toLatin1() + ':'), QStringLiteral("tag read ") + tag});
        if (cmd == u"tag")
            out->append({Frame('b', '2'), QStringLiteral("register request")});
        return true;
    }
    // All the commands below stand alone, so one check serves them together.
    if (words.size() > 1) {
        *error = QStringLiteral("%1 takes no arguments").arg(cmd);
        return false;
    }
    if (cmd == u"reg")
        out->append({Frame('b', '2'), QStringLiteral("register request")});
    else if (cmd == u"link")
        out->append({Frame('a', '0'), QStringLiteral("link frame")});
    else if (cmd == u"lamp")
        out->append({Frame('d', '3'), QStringLiteral("lamp frame")});
    else if (cmd == u"error")
        out->append({Frame('e', '0'), QStringLiteral("controller error")});
    else {
        *error = QStringLiteral("unknown command: %1").arg(words.join(u' '));
        return false;
    }
    return true;
}

bool Simulator::parse(const QString& line, QList<Action>* out, QString* error)
{
    QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    const QString cmd = words.value(0).toLower();
    bool ok = false;
    if (cmd == u"sleep" || cmd == u"auto") {
        // Handled before the number is read, since "off" would fail as one. It takes effect at
        // once, even with commands still in the queue.
        if (cmd == u"auto" && words.value(1) == u"off") {
            setAuto(0);
            return true;
        }
        const int ms = words.value(1).toInt(&ok);
        // "sleep 0" is accepted, but "auto 0" is refused because 0 is the internal value for off.
        if (!ok || ms < 0 || words.size() != 2 || (cmd == u"auto" && ms == 0)) {
            *error = QStringLiteral("%1 needs a number of milliseconds").arg(cmd);
            return false;
        }
        if (cmd == u"auto")
            setAuto(ms);
        else
            out->append({Action::Sleep, {}, {}, ms});
        return true;
    }
    if (cmd == u"wait") {
        out->append({Action::WaitLine, {}, {}, 0});
        return true;
    }
    if (cmd == u"quit" || cmd == u"exit") {
        out->append({Action::Quit, {}, {}, 0});
        return true;
    }
    if (cmd == u"answer") {
        const QString v = words.value(1).toLower();
        if (v != u"on" && v != u"off") {
            *error = QStringLiteral("answer on or answer off");
            return false;
        }
        // Applies on parsing: "answer off" after "sleep 5000" switches the answers off right away,
        // not five seconds later.
        answer_ = v == u"on";
        Print(QStringLiteral("link checks are %1").arg(answer_ ? "answered" : "not answered"));
        return true;
    }
    if (cmd == u"help") {
        std::fputs(Usage, stdout);
        std::fflush(stdout);
        return true;
    }
    if (cmd == u"garbage") {
        // ok is set only when a count was given, so the check below looks at it in that case
        // alone.
        const int n = words.size() > 1 ? words.at(1).toInt(&ok) : 8;
        if ((words.size() > 1 && !ok) || n <= 0 || n > 4096) {
            *error = QStringLiteral("garbage takes a count of bytes (1 to 4096)");
            return false;
        }
        QByteArray bytes;
        for (int i = 0; i < n; ++i) {
            char b = char(std::rand() & 0xFF);
            // Without start and end bytes the garbage cannot itself begin or end a frame.
            if (b == char(frame::STX) || b == char(frame::ETX))
                b = 'x';
            bytes.append(b);
        }
        out->append({Action::Send, bytes, QStringLiteral("garbage"), 0});
        return true;
    }
    if (cmd == u"raw") {
        QByteArray bytes;
        for (int i = 1; i < words.size(); ++i) {
            const uint v = words.at(i).toUInt(&ok, 16);
            // Each word is one byte, so "1FF" is refused rather than cut down to its low bits.
            if (!ok || v > 0xFF) {
                *error = QStringLiteral("raw takes hexadecimal bytes");
                return false;
            }
            bytes.append(char(v));
        }
        if (bytes.isEmpty()) {
            *error = QStringLiteral("raw takes hexadecimal bytes");
            return false;
        }
        out->append({Action::Send, bytes, QStringLiteral("raw bytes"), 0});
        return true;
    }
    bool badCheck = false;
    int split = -1;  // -1 whole frames; 0 half; n the first n bytes
    // Strips the prefixes in whatever order they come, so "split 2 badcheck read" and "badcheck
    // split 2 read" mean the same. What remains goes to framesFor().
    for (;;) {
        const QString w = words.value(0).toLower();
        if (w == u"badcheck") {
            badCheck = true;
            words.removeFirst();
        } else if (w == u"split") {
            words.removeFirst();
            split = 0;
            // The count is optional: in "split read" the next word is no number, so it stays as
            // the command and split keeps 0 for half.
            const int n = words.value(0).toInt(&ok);
            if (ok) {
                if (n <= 0) {
                    *error = QStringLiteral("split needs a count above 0");
                    return false;
                }
                split = n;
                words.removeFirst();
            }
        } else {
            break;
        }
    }
    QList<QPair<QByteArray, QString>> frames;
    if (!framesFor(words, &frames, error))
        return false;
    for (auto& [bytes, what] : frames) {
        if (badCheck) {
            // The check byte is the last one. Flipping one bit makes it differ from the right
            // value whatever that is.
            bytes[bytes.size() - 1] = char(bytes.back() ^ 0x01);
            what += QStringLiteral(" with a wrong check byte");
        }
        if (split < 0) {
            out->append({Action::Send, bytes, what, 0});
            continue;
        }
        // Leaves at least one byte for the second write. A 5-byte frame is halved into 2 and 3
        // bytes, and "split 10" on it gives min(10, 4) = 4 and then 1.
        const qsizetype first = std::min<qsizetype>(split == 0 ? bytes.size() / 2 : split, bytes.size() - 1);
        out->append({Action::Send, bytes.left(first), what + QStringLiteral(" (first part)"), 0});
        // The pause is an action of its own, so the event loop keeps running while later commands
        // stay behind the second part.
        out->append({Action::Sleep, {}, {}, 50});
        out->append({Action::Send, bytes.mid(first), what + QStringLiteral(" (rest)"), 0});
    }
    return true;
}

void Simulator::addLine(const QString& raw)
{
    QString line = raw;
    const qsizetype hash = line.indexOf(u'#');
    if (hash >= 0)
        line.truncate(hash);
    line = line.trimmed();
    if (line.isEmpty())
        return;
    // Collected in a local list first, so a line with an error adds nothing to the queue.
    QList<Action> actions;
    QString error;
    if (!parse(line, &actions, &error)) {
        Print(QStringLiteral("error: ") + error);
        return;
    }
    queue_.append(actions);
    // Needed even if the line queued nothing: after "auto off" it is this call that reaches
    // maybeFinish().
    run();
}

void Simulator::addScript(const QStringList& lines)
{
    for (const QString& l : lines)
        addLine(l);
}

// Works through the queue until it is empty or a sleep, a closed line or quit stops it. It is
// called again whenever one of these may have changed, and a call during a sleep does no harm.
void Simulator::run()
{
    while (!finished_ && !sleeping_ && !queue_.isEmpty()) {
        const Action& a = queue_.first();
        switch (a.kind) {
        case Action::Send:
            send(a.bytes, a.what);
            break;
        case Action::Sleep:
            sleeping_ = true;
            // With this as the context object, the timer does not fire once the simulator is
            // destroyed.
            QTimer::singleShot(a.ms, this, [this] {
                sleeping_ = false;
                run();
            });
            break;
        case Action::WaitLine:
            // Returns without removing the action, so the wait is looked at again on the next
            // call.
            if (!connected_)
                return;  // checkLine() runs the queue on when the line opens
            break;
        case Action::Quit:
            // quit() clears the queue, which leaves the reference a dangling; so the method
            // returns at once and does not reach removeFirst().
            quit();
            return;
        }
        queue_.removeFirst();
    }
    maybeFinish();
}

void Simulator::startStdin()
{
    stdinNotifier_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(stdinNotifier_, &QSocketNotifier::activated, this, [this] { onStdin(); });
}

void Simulator::onStdin()
{
    char buf[4096];
    // One read per notification, because standard input is not set to non-blocking and a second
    // read could stall the event loop.
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        // At end of file the descriptor stays readable, so a notifier left on would fire without
        // end.
        stdinNotifier_->setEnabled(false);
        stdinDone_ = true;
        // A last line without a newline is still carried out.
        if (!stdinBuffer_.isEmpty())
            addLine(QString::fromUtf8(stdinBuffer_));
        stdinBuffer_.clear();
        // addLine() may not have run, or may have returned early on a comment, so the end is
        // checked here as well. If it has already quit, finished_ makes this call harmless.
        maybeFinish();
        return;
    }
    stdinBuffer_.append(buf, n);
    qsizetype nl;
    // Text is decoded a whole line at a time, so a UTF-8 character split between two reads comes
    // out intact.
    while ((nl = stdinBuffer_.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(stdinBuffer_.left(nl));
        stdinBuffer_.remove(0, nl + 1);
        addLine(line);
    }
}

// A new interval restarts a running timer, and the first read comes one full interval later.
// Switching off leaves steps that are already queued in place.
void Simulator::setAuto(int ms)
{
    autoMs_ = ms;
    if (ms > 0) {
        Print(QStringLiteral("automatic tag reads every %1 ms").arg(ms));
        auto_.start(ms);
    } else {
        Print(QStringLiteral("automatic tag reads off"));
        auto_.stop();
    }
}

void Simulator::maybeFinish()
{
    // Commands still queued or a running sleep put off the end; run() asks again when it has
    // emptied the queue.
    if (!finished_ && stdinDone_ && !stay_ && autoMs_ == 0 && queue_.isEmpty() && !sleeping_)
        quit();
}

void Simulator::quit()
{
    if (finished_)
        return;
    // Set before anything else, so that run() and maybeFinish() do nothing more from here on.
    finished_ = true;
    queue_.clear();
    Print(QStringLiteral("quit"));
    cleanup();
    // Queued, so it also ends a simulator whose script quits before the event loop runs.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

// Called from both quit() and the destructor. Each resource is marked as released when it goes, so
// a second call changes nothing.
void Simulator::cleanup()
{
    if (!link_.isEmpty()) {
        QFile::remove(link_);
        link_.clear();
        // Keeps a later signal from removing a link that another process may have made at the same
        // path by then.
        linkPathForSignal[0] = 0;
    }
    // The notifier is switched off before its descriptor is closed, since the system may give the
    // same number to another file.
    if (masterNotifier_)
        masterNotifier_->setEnabled(false);
    lineCheck_.stop();
    auto_.stop();
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString linkPath, scriptPath;
    int autoMs = 0;
    bool stay = false;
    bool answer = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Takes the following argument as the option's value and moves i past it, so the loop does
        // not read it as an option. A missing value ends the program with status 2, as other usage
        // errors do.
        const auto value = [&](QString* out) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "ctlsim: %s needs a value\n%s", qPrintable(a), Usage);
                std::exit(2);
            }
            *out = args.at(++i);
        };
        if (a == u"--help" || a == u"-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (a == u"--link") {
            value(&linkPath);
        } else if (a == u"--script") {
            value(&scriptPath);
        } else if (a == u"--auto") {
            QString v;
            value(&v);
            bool ok = false;
            autoMs = v.toInt(&ok);
            if (!ok || autoMs <= 0) {
                std::fprintf(stderr, "ctlsim: --auto needs a number of milliseconds above 0\n");
                return 2;
            }
        } else if (a == u"--stay") {
            stay = true;
        } else if (a == u"--silent") {
            answer = false;
        } else {
            std::fprintf(stderr, "ctlsim: unknown argument %s\n%s", qPrintable(a), Usage);
            return 2;
        }
    }
    QStringList script;
    if (!scriptPath.isEmpty()) {
        QFile f(scriptPath);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            std::fprintf(stderr, "ctlsim: cannot read %s: %s\n", qPrintable(scriptPath), qPrintable(f.errorString()));
            return 2;
        }
        // Read in full before the terminal is opened, so an unreadable script fails without
        // leaving a link behind.
        script = QString::fromUtf8(f.readAll()).split(u'\n');
    }

    // Seeds the bytes of the garbage command.
    std::srand(unsigned(QDateTime::currentMSecsSinceEpoch()));
    // With SIGPIPE ignored, a vanished reader of the output makes writes fail instead of killing
    // the process before the link is removed.
    std::signal(SIGPIPE, SIG_IGN);
    // Installed before openPty() makes the link, so there is no moment when a signal would leave
    // it behind.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);

    // Declared after app, because its timers and notifiers need the application object, and so
    // destroyed before it.
    Simulator sim(answer, stay);
    QString error;
    if (!sim.openPty(linkPath, &error)) {
        std::fprintf(stderr, "ctlsim: %s\n", qPrintable(error));
        return 1;
    }
    // Comes after openPty(), as setAuto() prints a line and the path of the slave side has to be
    // the first one.
    if (autoMs > 0)
        sim.setAuto(autoMs);
    // Queues the whole script before standard input is watched, which puts its commands ahead of
    // typed ones. The event loop is not running yet, so sleeps and waits go on once exec() starts.
    sim.addScript(script);
    sim.startStdin();
    return app.exec();
}
