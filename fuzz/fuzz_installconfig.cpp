// Fuzz target for tagstation.ini, the hand-edited installation file (UTF-8). Reading it never
// crashes; every refusal is a ConfigError whose message names the file and the key; what it
// accepts is within the documented ranges; and a database password is never accepted from a
// file that other users can read.
//
// Input: a flag byte (bit 0: the file may be read by others), then the file.
#include "FuzzInput.h"
#include "Require.h"
#include "OdbcModel.h"
#include "ProfileLines.h"
#include "config/Errors.h"
#include "config/InstallConfig.h"
#include "config/ProfileFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

bool sameDisplay(const DisplaySettings& a, const DisplaySettings& b)
{
    return a.fit == b.fit && a.factor == b.factor && a.fullscreen == b.fullscreen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        qunsetenv("TAGSTATION_DB_PASSWORD");
        qunsetenv("TAGSTATION_INI");
        return true;
    }();
    (void)ready;
    static QTemporaryDir dir;
    REQUIRE(dir.isValid());

    FuzzInput in(data, size);
    const bool othersRead = in.byte() & 1;
    const std::string rest = in.rest();
    const QByteArray bytes(rest.data(), qsizetype(rest.size()));
    const QString path = QFileInfo(dir.filePath(QStringLiteral("tagstation.ini"))).absoluteFilePath();
    {
        QFile f(path);
        REQUIRE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
        f.close();
        REQUIRE(f.setPermissions(othersRead ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther
                                            : QFile::ReadOwner | QFile::WriteOwner));
    }

    // The [display] part read before the application exists never throws.
    const DisplaySettings early = InstallConfig::ReadDisplay(path);

    InstallConfig c;
    try {
        c = InstallConfig::Load(path);
    } catch (const ConfigError& e) {
        static const QRegularExpression namesKey(QStringLiteral("\\[(database|ports|station|display|log)\\] [a-z_]+"));
        const QString message = e.text();
        REQUIRE(message.contains(path));
        REQUIRE(message.contains(namesKey));
        return 0;
    }

    REQUIRE(c.path == path);
    REQUIRE(c.driver == u"sqlite" || c.driver == u"odbc" || c.driver == u"postgres");
    REQUIRE(!c.database.isEmpty());
    if (c.driver == u"sqlite")
        REQUIRE(QFileInfo(c.database).isAbsolute());
    REQUIRE(c.timeoutSeconds >= 1 && c.timeoutSeconds <= 600);
    REQUIRE(c.logDays >= 1 && c.logDays <= 3650);
    REQUIRE(c.display.fit ? c.display.factor == 1.0 : (c.display.factor >= 0.5 && c.display.factor <= 4.0));
    REQUIRE(sameDisplay(early, c.display));
    REQUIRE(c.workdir.isEmpty() || QFileInfo(c.workdir).isAbsolute());
    REQUIRE(c.logFolder.isEmpty() || QFileInfo(c.logFolder).isAbsolute());
    for (auto it = c.ports.cbegin(); it != c.ports.cend(); ++it)
        REQUIRE(it.key() == it.key().toUpper());

    if (othersRead) {
        // No password, neither as its own key nor inside a connection string as the driver
        // manager would read it.
        REQUIRE(c.password.isEmpty());
        const odbcmodel::Attributes dsn = odbcmodel::Parse(c.dsn);
        for (const auto& kv : dsn) {
            const QString k = kv.first.trimmed();
            REQUIRE(k.compare(QLatin1String("PWD"), Qt::CaseInsensitive) != 0
                    && k.compare(QLatin1String("PASSWORD"), Qt::CaseInsensitive) != 0);
        }
    }
    return 0;
}
