// Fuzz target for the ODBC connection string the station builds from the installation file's
// [database] dsn, database, user and password. What reaches the driver manager (after Qt's ODBC
// driver has had its say, OdbcModel.h) must name the same data source, database, user and
// password, whatever the values; a value that cannot be carried is refused with a message that
// names the file and the key, and only such a value.
//
// Input: a mode byte, then the fields separated by 0xFF (never a byte of UTF-8 text): the data
// source name (mode bit 0 clear) or a whole connection string as attributes separated by 0xFE,
// each a keyword-choice byte and the value (mode bit 0 set); the database; the user; the password.
#include "FuzzInput.h"
#include "Require.h"
#include "OdbcModel.h"
#include "config/Errors.h"
#include "config/InstallConfig.h"
#include "db/Dm_F.h"

#include <cstdlib>

namespace {

const QString kPath = QStringLiteral("/etc/tagstation/tagstation.ini");

QString text(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

bool has(const QString& s, const char* what)
{
    return s.contains(QLatin1String(what), Qt::CaseInsensitive);
}

const char* const kKeywords[] = {"Driver", "Server", "DSN",         "FILEDSN",       "Port", "Database",
                                 "UID",    "PWD",    "TDS_Version", "ClientCharset", "APP",  "Trusted_Connection"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const bool whole = in.byte() & 1;
    const std::string first = in.until(0xFF);
    InstallConfig c;
    c.path = kPath;
    c.driver = QStringLiteral("odbc");
    odbcmodel::Attributes given;
    if (whole) {
        // A well-formed connection string of fuzzed attributes.
        FuzzInput attrs(reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
        QStringList parts;
        while (!attrs.empty()) {
            const std::string chunk = attrs.until(0xFE);
            if (chunk.empty())
                continue;
            const QString keyword = QLatin1String(kKeywords[std::uint8_t(chunk[0]) % std::size(kKeywords)]);
            parts << odbcmodel::Attribute(keyword, text(chunk.substr(1)));
        }
        if (parts.isEmpty())
            return 0;
        c.dsn = parts.join(u';');
        given = odbcmodel::Parse(c.dsn);
    } else {
        c.dsn = text(first);
        if (c.dsn.contains(u'='))
            return 0;  // a name with '=' in it is a connection string by definition
    }
    c.database = text(in.until(0xFF));
    c.user = text(in.until(0xFF));
    c.password = text(in.until(0xFF));
    const QStringList values{c.dsn, c.database, c.user, c.password};

    QString built;
    try {
        built = OdbcConnectionString(c);
    } catch (const ConfigError& e) {
        // Refused: the message names the file and the key.
        const QString message = e.text();
        REQUIRE(message.contains(kPath) && message.contains(QLatin1String("[database] ")));
        // ... and only a value that cannot be carried: a zero character ends the string; Qt
        // takes any string with ".dsn" in it for a file data source; and a whole connection
        // string must name DRIVER= or SERVER=, or begin with DSN= or FILEDSN=.
        // The values that go into the string: a whole connection string that names a database
        // keeps its own.
        QStringList carried = values;
        if (whole && !odbcmodel::Value(given, QStringLiteral("DATABASE")).isNull())
            carried.removeAt(1);
        bool nul = false, dotDsn = false, driverOrServer = false;
        for (const QString& v : values)
            nul = nul || v.contains(QChar(0));
        for (const QString& v : carried) {
            dotDsn = dotDsn || has(v, ".dsn");
            driverOrServer = driverOrServer || has(v, "DRIVER=") || has(v, "SERVER=");
        }
        if (whole) {
            const bool fileDsn = c.dsn.startsWith(QLatin1String("FILEDSN="), Qt::CaseInsensitive);
            const bool dsnFirst = c.dsn.startsWith(QLatin1String("DSN="), Qt::CaseInsensitive);
            REQUIRE(nul || (dotDsn && !fileDsn) || (!dotDsn && !driverOrServer && !dsnFirst));
        } else {
            REQUIRE(nul || has(c.database, ".dsn") || has(c.user, ".dsn") || has(c.password, ".dsn"));
        }
        return 0;
    }

    const odbcmodel::Attributes got = odbcmodel::Parse(odbcmodel::QtComposes(built));
    using odbcmodel::Value;
    if (!whole) {
        const QString source = has(c.dsn, ".dsn") ? QStringLiteral("FILEDSN") : QStringLiteral("DSN");
        REQUIRE(Value(got, source) == c.dsn);
        REQUIRE(Value(got, QStringLiteral("DATABASE")) == c.database);
        REQUIRE(c.user.isEmpty() ? Value(got, QStringLiteral("UID")).isNull()
                                 : Value(got, QStringLiteral("UID")) == c.user);
        REQUIRE(c.password.isEmpty() ? Value(got, QStringLiteral("PWD")).isNull()
                                     : Value(got, QStringLiteral("PWD")) == c.password);
        // ... and the drivers' four timeout keywords (FreeTDS's and psqlODBC's) and psqlODBC's Protocol, nothing else.
        for (const char* k : {"Timeout", "KeepaliveTime", "KeepaliveInterval", "pqopt", "Protocol"})
            REQUIRE(!Value(got, QLatin1String(k)).isNull());
        REQUIRE(got.size() == 2 + int(!c.user.isEmpty()) + int(!c.password.isEmpty()) + 5);
        return 0;
    }
    // A whole connection string: every attribute it gives arrives, the database is added when
    // it names none, and the file's user and password (when given) are the ones that count.
    for (const auto& [keyword, value] : given) {
        if (keyword.compare(QLatin1String("UID"), Qt::CaseInsensitive) == 0 && !c.user.isEmpty())
            continue;
        if (keyword.compare(QLatin1String("PWD"), Qt::CaseInsensitive) == 0 && !c.password.isEmpty())
            continue;
        REQUIRE(Value(got, keyword) == value);
    }
    if (Value(given, QStringLiteral("DATABASE")).isNull())
        REQUIRE(Value(got, QStringLiteral("DATABASE")) == c.database);
    if (!c.user.isEmpty())
        REQUIRE(Value(got, QStringLiteral("UID")) == c.user);
    if (!c.password.isEmpty())
        REQUIRE(Value(got, QStringLiteral("PWD")) == c.password);
    return 0;
}
