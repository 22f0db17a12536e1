/*
 * Reads and writes the four settings through ProfileFile and finds out when the file is not in
 * windows-949. Nothing is kept between calls: each read or write goes to the disk again. Read
 * takes the bytes as windows-949 whatever they are, while ReadWhatCan and Write first ask
 * EncodingProblem and, if it finds one, textInOtherEncoding for a text to go on with. A null text
 * from the latter means that the bytes are used as they stand.
 */
#include "config/SetupIni.h"

#include "config/ProfileFile.h"
#include "config/Errors.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

namespace setupini {

QString Path()
{
    return QDir::currentPath() + QStringLiteral("/Setup.ini");
}

bool Exists()
{
    return QFileInfo(Path()).isFile();
}

namespace {

const QString kSaveAs = QStringLiteral("메모장 등에서 windows-949 (한국어 ANSI, CP949) 로 저장하십시오");

bool isUtf8(const QByteArray& bytes)
{
    QStringDecoder dec(QStringDecoder::Utf8);
    // The text itself is not used; decoding it is what sets the error flag. Plain ASCII passes
    // too, so the callers ask hasNonAscii first.
    const QString text = dec.decode(bytes);
    return !dec.hasError();
}

bool hasNonAscii(const QByteArray& bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c >= 0x80; });
}

// The section line, as text decoded in some encoding.
bool holdsSection(const QString& text)
{
    for (const QString& line : text.split(u'\n')) {
        QString t = line.trimmed();
        if (t.startsWith(QChar(0xFEFF)))  // a byte-order mark before the first line
            t = t.mid(1).trimmed();
        if (t.startsWith(u'[') && t.endsWith(u']')
            && t.mid(1, t.size() - 2).trimmed().compare(Section, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The file's text when it was saved in another encoding that can be told for certain: UTF-16
// (it starts with its byte-order mark) or UTF-8 holding the section in UTF-8. Null otherwise.
QString textInOtherEncoding(const QByteArray& bytes)
{
    QString text;
    // The mark alone settles UTF-16, while UTF-8 has to hold the section as well, since bytes of
    // another encoding can happen to be valid UTF-8.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder dec(QStringDecoder::Utf16);  // the mark tells the byte order
        text = dec.decode(bytes);
    } else if (hasNonAscii(bytes) && isUtf8(bytes)) {
        text = QString::fromUtf8(bytes);
        if (!holdsSection(text))
            return QString();
    } else {
        return QString();
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Callers take null to mean that there is no other encoding, so a file of nothing but the mark
    // must give an empty text that is not null.
    return text.isNull() ? QStringLiteral("") : text;
}

QByteArray fileBytes(QString* error)
{
    QFile f(Path());
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return {};
    }
    return f.readAll();
}

Values readValues(const ProfileFile& f, Reading* r = nullptr)
{
    Values v;
    v.port = f.readString(Section, QStringLiteral("PORT"));
    v.speed = f.readString(Section, QStringLiteral("SPEED"));
    v.onlineCode = f.readString(Section, QStringLiteral("ONLINECODE"));
    v.lamp = f.readString(Section, QStringLiteral("LAMP"));
    // "PORT=" and no PORT line at all both read as empty text; only these flags tell them apart.
    if (r) {
        r->hasPort = f.hasKey(Section, QStringLiteral("PORT"));
        r->hasSpeed = f.hasKey(Section, QStringLiteral("SPEED"));
        r->hasOnlineCode = f.hasKey(Section, QStringLiteral("ONLINECODE"));
        r->hasLamp = f.hasKey(Section, QStringLiteral("LAMP"));
    }
    return v;
}

}  // namespace

QString EncodingProblem(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return QStringLiteral("설정 파일 %1 이(가) UTF-16 (유니코드) 으로 저장되어 있습니다: %2").arg(Path(), kSaveAs);
    if (!hasNonAscii(bytes))
        return QString();
    QStringDecoder cp949("windows-949");
    const QString asCp949 = cp949.decode(bytes);
    const bool cp949Clean = !cp949.hasError() && !asCp949.contains(QChar::ReplacementCharacter);
    // Asked before UTF-8, so a section that reads well in windows-949 settles it even if the bytes
    // are valid UTF-8 too.
    if (cp949Clean && holdsSection(asCp949))
        return QString();
    // UTF-8 bytes can also decode without error as windows-949, and then the section decides; when
    // windows-949 fails, being valid UTF-8 is enough.
    if (isUtf8(bytes)) {
        const QString asUtf8 = QString::fromUtf8(bytes);
        if (holdsSection(asUtf8) || !cp949Clean)
            return QStringLiteral("설정 파일 %1 이(가) UTF-8 로 저장되어 있어 [%2] 구역을 읽을 수 없습니다: %3")
                .arg(Path(), Section, kSaveAs);
    }
    if (cp949Clean)
        return QString();
    // The first line that does not decode.
    int lineNo = 1;
    // Each good line moves the number on: if the third line is the first bad one, two steps take
    // it from 1 to 3.
    for (const QByteArray& line : bytes.split('\n')) {
        QStringDecoder d("windows-949");
        const QString t = d.decode(line);
        if (d.hasError() || t.contains(QChar::ReplacementCharacter))
            break;
        ++lineNo;
    }
    return QStringLiteral("설정 파일 %1 의 %2 번째 줄이 windows-949 글자가 아닙니다: %3")
        .arg(Path())
        .arg(lineNo)
        .arg(kSaveAs);
}

Reading ReadWhatCan()
{
    Reading r;
    QString error;
    const QByteArray bytes = fileBytes(&error);
    if (!error.isEmpty())
        throw ConfigError(QStringLiteral("설정파일을 읽을 수 없습니다: %1\n%2").arg(Path(), error));
    r.problem = EncodingProblem(bytes);
    const QString other = r.problem.isEmpty() ? QString() : textInOtherEncoding(bytes);
    // Text from UTF-16 is turned into UTF-8 as well, so one reader serves both; the problem stays
    // set though the values were read.
    ProfileFile f(Path(), other.isNull() ? "windows-949" : "UTF-8");
    f.loadBytes(other.isNull() ? bytes : other.toUtf8());
    r.values = readValues(f, &r);
    return r;
}

Values Read()
{
    // A file in UTF-8 or UTF-16 does not throw here: its section is not found and the values come
    // back empty, which is why PortChk goes on to ReadWhatCan when PORT is empty.
    ProfileFile f(Path(), "windows-949");
    QString error;
    if (!f.load(&error))
        throw ConfigError(QStringLiteral("설정파일을 읽을 수 없습니다: %1\n%2").arg(f.path(), error));
    return readValues(f);
}

int ToInt(const QString& key, const QString& value)
{
    try {
        return StrToInt(value);
    } catch (const ConversionError& e) {
        QString where = QStringLiteral("설정 파일 %1 의 [%2] %3=%4").arg(Path(), Section, key, value);
        // Only an empty value needs its reason looked up in the file; PORT=abc already shows what
        // is wrong.
        if (value.isEmpty() && Exists()) {
            QString ignored;
            const QString problem = EncodingProblem(fileBytes(&ignored));
            if (!problem.isEmpty())
                where += QStringLiteral("\n(") + problem + u')';
            else
                where += QStringLiteral("\n([%1] 구역이나 %2 항목이 없습니다. 설정화면에서 다시 저장하십시요.)")
                             .arg(Section, key);
        }
        throw ConversionError(e.text() + u'\n' + where);
    }
}

void Write(int portIndex, int speedIndex, const QString& onlineCode, const QString& lamp)
{
    ProfileFile f(Path(), "windows-949");
    QString error;
    if (!f.load(&error))
        throw ConfigError(QStringLiteral("설정파일을 읽을 수 없습니다: %1\n%2").arg(f.path(), error));
    const QByteArray bytes = f.bytes();
    if (!EncodingProblem(bytes).isEmpty()) {
        // Saved in UTF-16, or in UTF-8 with the section, by an editor: the same text in
        // windows-949, so that the section is found and written in place. Any other file
        // keeps every line but the keys' own.
        if (const QString text = textInOtherEncoding(bytes); !text.isNull()) {
            QStringEncoder enc("windows-949");
            f.loadBytes(enc.encode(text));
        }
    }
    // Keys not there yet are added after the section's last line that is not blank, so the order
    // of these calls is their order in a new file.
    f.writeString(Section, QStringLiteral("PORT"), QString::number(portIndex));
    f.writeString(Section, QStringLiteral("SPEED"), QString::number(speedIndex));
    // Trimmed here, as writeString would put a value with outer blanks in double quotes.
    f.writeString(Section, QStringLiteral("ONLINECODE"), onlineCode.trimmed());
    f.writeString(Section, QStringLiteral("LAMP"), lamp.trimmed());
    if (!f.save(&error))
        throw ConfigError(QStringLiteral("설정파일을 저장할 수 없습니다: %1\n%2").arg(f.path(), error));
}

}  // namespace setupini
