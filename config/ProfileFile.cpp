/*
 * Keeps a profile file in memory as a list of lines, each with its raw bytes, its line end and its
 * decoded text. Searches run over the decoded text, while the saved file is joined from the raw
 * bytes, so an untouched line is never encoded again. load or loadBytes fills the list, each query
 * walks it anew from section to key, and writeString changes a line or adds some. Nothing reaches
 * the disk until save.
 */
#include "config/ProfileFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

ProfileFile::ProfileFile(QString path, QByteArray encoding) : path_(std::move(path)), encoding_(std::move(encoding))
{
}

bool ProfileFile::exists() const
{
    return QFileInfo(path_).isFile();
}

QString ProfileFile::decode(const QByteArray& b) const
{
    QStringDecoder dec(encoding_.constData());
    if (!dec.isValid())
        return QString::fromLocal8Bit(b);
    // A line is decoded whole: a lead byte at its end is a broken character (U+FFFD), not one
    // held back for bytes that never come. The line feed it is decoded with is no byte of any
    // double-byte character; it is taken off again.
    QString s = dec.decode(b + '\n');
    s.chop(1);
    return s;
}

ProfileFile::Line ProfileFile::makeLine(QByteArray raw, QByteArray eol) const
{
    QString text = decode(raw);
    return Line{std::move(raw), std::move(eol), std::move(text)};
}

QByteArray ProfileFile::encode(const QString& s) const
{
    QStringEncoder enc(encoding_.constData());
    if (!enc.isValid())
        return s.toLocal8Bit();
    return enc.encode(s);
}

bool ProfileFile::load(QString* error)
{
    lines_.clear();
    QFile f(path_);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    loadBytes(f.readAll());
    return true;
}

void ProfileFile::loadBytes(const QByteArray& bytes)
{
    lines_.clear();
    qsizetype start = 0;
    bool sawEol = false;
    // "A=1\r\nB=2" gives A=1 with the end \r\n, then B=2 with none. A line feed at the very end of
    // the file adds no empty line after it, as start then equals the size.
    while (start < bytes.size()) {
        qsizetype nl = bytes.indexOf('\n', start);
        if (nl < 0) {
            lines_.push_back(makeLine(bytes.mid(start), QByteArray()));
            break;
        }
        qsizetype end = nl;
        QByteArray eol = "\n";
        if (end > start && bytes[end - 1] == '\r') {
            --end;
            eol = "\r\n";
        }
        // The first line end found is the one that added lines get; lines already there keep their
        // own, even in a file that mixes both.
        if (!sawEol) {
            defaultEol_ = eol;
            sawEol = true;
        }
        lines_.push_back(makeLine(bytes.mid(start, end - start), eol));
        start = nl + 1;
    }
}

QByteArray ProfileFile::bytes() const
{
    QByteArray out;
    for (const Line& l : lines_) {
        out += l.raw;
        out += l.eol;
    }
    return out;
}

int ProfileFile::findSection(const QString& section) const
{
    // The first section of a name wins: keys under a later section of the same name are not found.
    // Blanks inside the brackets do not count, so [ Abc ] matches abc.
    for (int i = 0; i < int(lines_.size()); ++i) {
        const QString t = lines_[i].text.trimmed();
        if (t.startsWith(u'[') && t.endsWith(u']')
            && t.mid(1, t.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int ProfileFile::sectionEnd(int sectionLine) const
{
    int i = sectionLine + 1;
    for (; i < int(lines_.size()); ++i) {
        // Only the opening bracket is asked for, so a line such as [abc without its closing
        // bracket ends the section, though findSection does not take it for one.
        if (lines_[i].text.trimmed().startsWith(u'['))
            break;
    }
    return i;
}

bool ProfileFile::parseKey(const QString& line, QString* key, QString* value)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#') || t.startsWith(u'['))
        return false;
    // The first = divides the line, so DSN=a=b gives the key DSN and the value a=b; with = at
    // position 0 there is no key and the line is refused.
    const qsizetype eq = t.indexOf(u'=');
    if (eq <= 0)
        return false;
    *key = t.left(eq).trimmed();
    QString v = t.mid(eq + 1).trimmed();
    // At least two characters, or a lone quote would count as both ends. The inside is not trimmed
    // again, which is what keeps the blanks of a quoted value.
    if (v.size() >= 2 && ((v.startsWith(u'"') && v.endsWith(u'"')) || (v.startsWith(u'\'') && v.endsWith(u'\''))))
        v = v.mid(1, v.size() - 2);
    *value = v;
    return true;
}

int ProfileFile::findKey(int sectionLine, const QString& key) const
{
    const int end = sectionEnd(sectionLine);
    for (int i = sectionLine + 1; i < end; ++i) {
        QString k, v;
        // With a key written twice the first line counts, for reading and for writeString alike.
        if (parseKey(lines_[i].text, &k, &v) && k.compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool ProfileFile::hasSection(const QString& section) const
{
    return findSection(section) >= 0;
}

bool ProfileFile::hasKey(const QString& section, const QString& key) const
{
    const int s = findSection(section);
    return s >= 0 && findKey(s, key) >= 0;
}

QString ProfileFile::readString(const QString& section, const QString& key, const QString& fallback) const
{
    const int s = findSection(section);
    if (s < 0)
        return fallback;
    const int k = findKey(s, key);
    if (k < 0)
        return fallback;
    QString name, value;
    // A key that is there with nothing after its = gives an empty text, not the fallback.
    parseKey(lines_[k].text, &name, &value);
    return value;
}

QStringList ProfileFile::keys(const QString& section) const
{
    QStringList out;
    const int s = findSection(section);
    if (s < 0)
        return out;
    const int end = sectionEnd(s);
    for (int i = s + 1; i < end; ++i) {
        QString k, v;
        if (parseKey(lines_[i].text, &k, &v))
            out << k;
    }
    return out;
}

QStringList ProfileFile::sections() const
{
    QStringList out;
    for (const Line& l : lines_) {
        const QString t = l.text.trimmed();
        if (!t.startsWith(u'[') || !t.endsWith(u']'))
            continue;
        const QString name = t.mid(1, t.size() - 2).trimmed();
        if (!out.contains(name, Qt::CaseInsensitive))
            out << name;
    }
    return out;
}

void ProfileFile::writeString(const QString& section, const QString& key, const QString& value)
{
    // Reading trims a value and takes one pair of quotes off it: a value that this would
    // change is written in double quotes, so it reads back as it was written.
    const bool quoted = value.size() >= 2
                        && ((value.startsWith(u'"') && value.endsWith(u'"'))
                            || (value.startsWith(u'\'') && value.endsWith(u'\'')));
    const QString stored = quoted || value.trimmed() != value ? u'"' + value + u'"' : value;
    const QByteArray line = encode(key + u'=' + stored);
    int s = findSection(section);
    if (s < 0) {
        // Without this the new section line would run on in the last line of a file that ends
        // without a line feed.
        if (!lines_.empty() && lines_.back().eol.isEmpty())
            lines_.back().eol = defaultEol_;
        lines_.push_back(makeLine(encode(u'[' + section + u']'), defaultEol_));
        lines_.push_back(makeLine(line, defaultEol_));
        return;
    }
    const int k = findKey(s, key);
    if (k >= 0) {
        lines_[k] = makeLine(line, lines_[k].eol);
        return;
    }
    // After the section's last non-blank line.
    int at = sectionEnd(s);
    // Steps back over blank lines but not past the section line: with the section at 0, a key at
    // 1, blanks at 2 and 3 and the next section at 4, the new line goes in at 2.
    while (at - 1 > s && lines_[at - 1].text.trimmed().isEmpty())
        --at;
    if (at - 1 >= 0 && lines_[at - 1].eol.isEmpty())
        lines_[at - 1].eol = defaultEol_;
    lines_.insert(lines_.begin() + at, makeLine(line, defaultEol_));
}

bool ProfileFile::save(QString* error) const
{
    // A new file beside the old one takes its place only once it is wholly written: a full disk
    // or a failing write leaves the old file as it was, never a cut one.
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    const QByteArray b = bytes();
    // The flush brings a write error out here, before commit puts the new file in the old one's
    // place.
    if (f.write(b) != b.size() || !f.flush()) {
        if (error)
            *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}
