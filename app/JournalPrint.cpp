#include "app/JournalPrint.h"

#include "config/Errors.h"
#include "config/Log.h"
#include "db/Journal.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace startup {

namespace {

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b,c becomes "a""b,c".
QString csvField(const QString& v)
{
    if (!v.contains(QLatin1Char(',')) && !v.contains(QLatin1Char('"')) && !v.contains(QLatin1Char('\n')))
        return v;
    QString q = v;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Animal code 2 is the pig, which has no half to name. Otherwise 2 is the right half, and any
// other value is shown as the left.
QString half(const journal::Entry& e)
{
    if (e.animalCd == u"2")
        return QStringLiteral("-");
    return e.lrGb == u"2" ? QStringLiteral("우") : QStringLiteral("좌");
}

// Display width: Hangul and other wide characters take two columns.
int width(const QString& s)
{
    int w = 0;
    for (const QChar c : s)
        w += c.unicode() >= 0x1100 ? 2 : 1;
    return w;
}

QString stationUser()
{
    return stationlog::UserName();
}

void put(std::FILE* out, const QString& s)
{
    std::fputs(s.toUtf8().constData(), out);
}

// Whether this process may do `mode` (R_OK, X_OK) on the file, as the system decides it
// (root's powers included).
bool allowed(const QString& path, int mode)
{
#ifdef Q_OS_UNIX
    return ::access(QFile::encodeName(path).constData(), mode) == 0;
#else
    Q_UNUSED(mode);
    return QFileInfo(path).isReadable();
#endif
}

// Why the journal at `path` cannot be read: its folder missing or closed to this user, or the
// file closed to this user. Empty when it can be read, or when there is none in a folder that
// can be read (a station that never worked offline).
QString unreadable(const QString& path)
{
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    const QFileInfo dir(folder);
    if (!dir.exists())
        return QStringLiteral("작업 폴더가 없습니다: %1").arg(folder);
    if (!dir.isDir())
        return QStringLiteral("작업 폴더가 폴더가 아닙니다: %1").arg(folder);
#ifdef Q_OS_UNIX
    if (!allowed(folder, R_OK | X_OK))
        return QStringLiteral("작업 폴더를 읽을 권한이 없습니다: %1 (사용자 %2)").arg(folder, stationUser());
    if (file.exists() && !allowed(path, R_OK))
        return QStringLiteral("작업 기록 파일을 읽을 권한이 없습니다: %1 (사용자 %2)").arg(path, stationUser());
#endif
    return QString();
}

}  // namespace

int PrintJournal(const QString& path, bool csv, std::FILE* out, std::FILE* err)
{
    QList<journal::Entry> entries;
    if (const QString why = unreadable(path); !why.isEmpty()) {
        put(err, QStringLiteral("tagstation: 작업 기록을 읽을 수 없습니다: %1\n").arg(why));
        return 1;
    }
    QStringList problems;
    if (QFileInfo::exists(path)) {
        try {
            journal::Journal j(path, journal::Journal::Access::Look);
            entries = j.Entries();
            problems = j.Problems();
        } catch (const DbError& e) {
            put(err, QStringLiteral("tagstation: 작업 기록을 읽을 수 없습니다: %1\n").arg(e.text()));
            return 1;
        }
    }
    const QStringList header{QStringLiteral("no"),      QStringLiteral("state"),    QStringLiteral("station_time"),
                             QStringLiteral("office"),  QStringLiteral("date"),     QStringLiteral("species"),
                             QStringLiteral("receive"), QStringLiteral("carcass"),  QStringLiteral("half"),
                             QStringLiteral("tag"),     QStringLiteral("operator"), QStringLiteral("server_holds")};
    QList<QStringList> rows;
    int counts[5] = {0, 0, 0, 0, 0};
    for (const journal::Entry& e : entries) {
        ++counts[int(e.state)];
        // An entry whose check does not match its content is listed as read, and marked.
        rows.append(QStringList{QString::number(e.id),
                                journal::StateName(e.state) + (e.intact ? QString() : QStringLiteral("(손상)")),
                                e.stationTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), e.onlineCode, e.ymd,
                                e.animalCd == u"2" ? QStringLiteral("pig") : QStringLiteral("cattle"),
                                QString::number(e.receiveNo), QString::number(e.carcassNo), half(e), e.tagNo,
                                e.operId + QLatin1Char(' ') + e.operName,
                                e.state == journal::State::Sent ? QString() : e.note});
    }
    // A damaged journal: what could be read of it is listed, and what is wrong is said.
    const int status = problems.isEmpty() ? 0 : DamagedStatus;
    if (!problems.isEmpty())
        put(err, QStringLiteral("tagstation: 작업 기록 %1 이(가) 손상되어 읽을 수 있는 항목만 보입니다 (%2건): %3\n")
                     .arg(path)
                     .arg(entries.size())
                     .arg(problems.join(QStringLiteral("; "))));
    if (csv) {
        QList<QStringList> all{header};
        all += rows;
        for (const QStringList& r : all) {
            QStringList fields;
            for (const QString& f : r)
                fields << csvField(f);
            put(out, fields.join(QLatin1Char(',')) + QLatin1Char('\n'));
        }
        return status;
    }
    put(out, QStringLiteral("작업 기록: %1\n").arg(path));
    QList<int> widths;
    for (const QString& h : header)
        widths << width(h);
    for (const QStringList& r : rows)
        for (int i = 0; i < r.size(); ++i)
            widths[i] = std::max(widths[i], width(r[i]));
    auto line = [&](const QStringList& r) {
        QString s;
        for (int i = 0; i < r.size(); ++i) {
            s += r[i];
            if (i + 1 < r.size())
                s += QString(widths[i] - width(r[i]) + 2, QLatin1Char(' '));
        }
        put(out, s.trimmed() + QLatin1Char('\n'));
    };
    line(header);
    for (const QStringList& r : rows)
        line(r);
    put(out, QStringLiteral("전송대기 %1, 전송완료 %2, 충돌 %3, 버림 %4, 다시 등록 %5\n")
                 .arg(counts[int(journal::State::Waiting)])
                 .arg(counts[int(journal::State::Sent)])
                 .arg(counts[int(journal::State::Conflict)])
                 .arg(counts[int(journal::State::Discarded)])
                 .arg(counts[int(journal::State::Retried)]));
    return status;
}

}  // namespace startup
