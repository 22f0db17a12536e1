#pragma once
// The lines of a profile file as bytes, and what a key line is, written out independently of
// config/ProfileFile so the fuzz targets can hold it to its word: an update keeps every other
// line byte for byte.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <vector>

namespace profilelines {

struct Line {
    QByteArray raw;  // without the end of line
    QByteArray eol;  // "\r\n", "\n", or empty on a last line without one
    bool operator==(const Line& o) const { return raw == o.raw && eol == o.eol; }
};

inline std::vector<Line> Split(const QByteArray& bytes)
{
    std::vector<Line> out;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', start);
        if (nl < 0) {
            out.push_back({bytes.mid(start), QByteArray()});
            break;
        }
        const bool cr = nl > start && bytes[nl - 1] == '\r';
        out.push_back({bytes.mid(start, nl - start - (cr ? 1 : 0)), cr ? QByteArray("\r\n") : QByteArray("\n")});
        start = nl + 1;
    }
    return out;
}

// The key of a "key = value" line, or a null string for a section line, comment, blank or other.
inline QString KeyOf(const QString& line)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#') || t.startsWith(u'['))
        return QString();
    const qsizetype eq = t.indexOf(u'=');
    if (eq <= 0)
        return QString();
    const QString key = t.left(eq).trimmed();
    return key.isEmpty() ? QString() : key;
}

// The names of the [section] lines, in order of first appearance (letter case ignored).
inline QStringList Sections(const std::vector<Line>& lines, const QByteArray& encoding)
{
    QStringList out;
    for (const Line& l : lines) {
        QStringDecoder dec(encoding.constData());
        const QString t = QString(dec.decode(l.raw)).trimmed();
        if (t.size() >= 2 && t.startsWith(u'[') && t.endsWith(u']')) {
            const QString name = t.mid(1, t.size() - 2).trimmed();
            if (!out.contains(name, Qt::CaseInsensitive))
                out << name;
        }
    }
    return out;
}

// True when `after` is `before` with only these changes: lines whose key is one of `keys`
// rewritten in place, and new lines that are such key lines or the line `header`; a last line
// without an end of line may have gained one. `changed` counts the rewritten and new lines.
inline bool OnlyKeyLinesChanged(const std::vector<Line>& before, const std::vector<Line>& after,
                                const QStringList& keys, const QByteArray& header, const QByteArray& encoding,
                                int* changed)
{
    auto isKeyLine = [&](const Line& l) {
        QStringDecoder dec(encoding.constData());
        const QString k = KeyOf(dec.decode(l.raw));
        return !k.isNull() && keys.contains(k, Qt::CaseInsensitive);
    };
    auto sameLine = [&](std::size_t i, const Line& b) {
        const Line& a = before[i];
        if (i + 1 == before.size() && a.eol.isEmpty() && !b.eol.isEmpty()) {
            // The last line gained an end of line: its bytes are all there, and only it follows
            // (a last line that ended in a bare CR now ends in CR LF).
            const QByteArray now = b.raw + b.eol;
            return now.startsWith(a.raw) && (now.mid(a.raw.size()) == "\n" || now.mid(a.raw.size()) == "\r\n");
        }
        return a.raw == b.raw && a.eol == b.eol;
    };
    std::size_t i = 0, j = 0;
    *changed = 0;
    while (j < after.size()) {
        if (i < before.size() && sameLine(i, after[j])) {
            ++i, ++j;
        } else if (i < before.size() && isKeyLine(before[i]) && isKeyLine(after[j])
                   && (before[i].eol == after[j].eol || (i + 1 == before.size() && before[i].eol.isEmpty()))) {
            ++i, ++j, ++*changed;  // rewritten in place
        } else if (isKeyLine(after[j]) || after[j].raw == header) {
            ++j, ++*changed;  // new
        } else {
            return false;
        }
    }
    return i == before.size();
}

}  // namespace profilelines
