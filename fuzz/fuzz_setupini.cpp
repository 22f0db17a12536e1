// Fuzz target for Setup.ini, the hand-edited windows-949 settings file. Read the file, change
// one key, write it, read it back: every other line is byte for byte what it was and the key
// holds the new value. Every other key reads as before. The settings screen's save (all four
// keys, through the file in the working directory) keeps the same promise.
//
// Input: a flag byte (bits 0-1: PORT, SPEED, ONLINECODE or LAMP; bits 2-3: how the key's name
// is spelt; bit 4: also save through the settings file), the new value (windows-949 bytes) up to
// the first line feed, then the file.
#include "FuzzInput.h"
#include "Require.h"
#include "ProfileLines.h"
#include "config/Errors.h"
#include "config/ProfileFile.h"
#include "config/SetupIni.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

const QByteArray kEncoding = "windows-949";

QString decode(const QByteArray& b)
{
    QStringDecoder dec(kEncoding.constData());
    return dec.decode(b);
}

QByteArray encode(const QString& s)
{
    QStringEncoder enc(kEncoding.constData());
    return enc.encode(s);
}

// Every key of every section reads the same from both, but `skip` in setupini's section.
void otherKeysKept(const ProfileFile& before, const ProfileFile& after, const QStringList& sections,
                   const QStringList& skip)
{
    for (const QString& section : sections) {
        const bool ours = section.compare(setupini::Section, Qt::CaseInsensitive) == 0;
        for (const QString& key : before.keys(section)) {
            if (ours && skip.contains(key, Qt::CaseInsensitive))
                continue;
            REQUIRE(after.readString(section, key) == before.readString(section, key));
        }
    }
}

QString spelt(QString key, int how)
{
    switch (how) {
    case 1:
        return key.toLower();
    case 2:
        return key.left(1) + key.mid(1).toLower();
    default:
        return key;
    }
}

const QString kKeys[] = {QStringLiteral("PORT"), QStringLiteral("SPEED"), QStringLiteral("ONLINECODE"),
                         QStringLiteral("LAMP")};

void saveThroughSettingsFile(const QByteArray& file, const QString& value, std::uint8_t flags)
{
    // The settings file lives in the working directory: the target works in a folder of its
    // own for this part and goes back after it (libFuzzer writes its findings relative to it).
    static QTemporaryDir dir;
    REQUIRE(dir.isValid());
    const QString home = QDir::currentPath();
    REQUIRE(QDir::setCurrent(dir.path()));
    struct Back {
        QString to;
        ~Back() { QDir::setCurrent(to); }
    } back{home};
    const QString path = setupini::Path();
    {
        QFile f(path);
        REQUIRE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(file) == file.size());
    }
    const int port = int(std::int8_t(flags)) >> 5;  // -4 .. 3
    const int speed = int(value.size()) % 11 - 1;   // -1 .. 9
    const QString online = value;
    const QString lamp = QStringLiteral(" %1 ").arg(value);
    setupini::Write(port, speed, online, lamp);
    const setupini::Values v = setupini::Read();
    REQUIRE(v.port == QString::number(port));
    REQUIRE(v.speed == QString::number(speed));
    REQUIRE(v.onlineCode == online.trimmed());
    REQUIRE(v.lamp == lamp.trimmed());

    QFile f(path);
    REQUIRE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    const QStringList keys{QStringLiteral("PORT"), QStringLiteral("SPEED"), QStringLiteral("ONLINECODE"),
                           QStringLiteral("LAMP")};
    int changed = 0;
    REQUIRE(profilelines::OnlyKeyLinesChanged(profilelines::Split(file), profilelines::Split(written), keys,
                                              encode(u'[' + setupini::Section + u']'), kEncoding, &changed));
    REQUIRE(changed <= 5);
    ProfileFile before(QString(), kEncoding), after(QString(), kEncoding);
    before.loadBytes(file);
    after.loadBytes(written);
    otherKeysKept(before, after, profilelines::Sections(profilelines::Split(file), kEncoding), keys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint8_t flags = in.byte();
    const QString key = spelt(kKeys[flags & 3], (flags >> 2) & 3);
    const std::string valueBytes = in.until('\n');
    const std::string rest = in.rest();
    const QByteArray file(rest.data(), qsizetype(rest.size()));

    // The values the station writes: one line of text that windows-949 can hold.
    const QString value = decode(QByteArray(valueBytes.data(), qsizetype(valueBytes.size())));
    if (value.contains(u'\r') || value.contains(u'\n') || decode(encode(value)) != value)
        return 0;

    ProfileFile before(QString(), kEncoding);
    before.loadBytes(file);
    ProfileFile changed(QString(), kEncoding);
    changed.loadBytes(file);
    changed.writeString(setupini::Section, key, value);
    const QByteArray written = changed.bytes();

    ProfileFile after(QString(), kEncoding);
    after.loadBytes(written);
    REQUIRE(after.readString(setupini::Section, key) == value);
    REQUIRE(after.hasKey(setupini::Section, key));

    const auto lines = profilelines::Split(file);
    int rewritten = 0;
    REQUIRE(profilelines::OnlyKeyLinesChanged(lines, profilelines::Split(written), {key},
                                              encode(u'[' + setupini::Section + u']'), kEncoding, &rewritten));
    REQUIRE(rewritten <= (before.hasSection(setupini::Section) ? 1 : 2));
    otherKeysKept(before, after, profilelines::Sections(lines, kEncoding), {key});

    // Writing it again changes nothing more.
    ProfileFile again(QString(), kEncoding);
    again.loadBytes(written);
    again.writeString(setupini::Section, key, value);
    REQUIRE(again.bytes() == written);

    if (flags & 0x10)
        saveThroughSettingsFile(file, value, flags);
    return 0;
}
