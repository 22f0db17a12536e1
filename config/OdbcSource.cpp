/*
 * Works out which server an ODBC data source leads to by reading the configuration files directly,
 * without opening a connection. DescribeOdbcSource takes a data source name or a connection
 * string, merges the string's keys over the odbc.ini section, and lets serverOf choose host and
 * port by driver kind. For FreeTDS that can lead on to freetds.conf. The OdbcSource it returns
 * records where each answer came from and only whether a password is present, and describe() turns
 * it into one line of text.
 */
#include "config/OdbcSource.h"

#include "config/ProfileFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

namespace {

// A variable set to empty text counts as unset.
QString envOr(const char* name, const QString& fallback)
{
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? fallback : v;
}

// The keys of "k=v;k={v;w};..." with upper-case names.
QMap<QString, QString> parseConnectionString(const QString& text)
{
    // "Driver={A;B};Server=db" gives DRIVER "A;B" and SERVER "db": inside braces a semicolon
    // belongs to the value. When a key is repeated, the last one wins.
    QMap<QString, QString> out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype eq = text.indexOf(u'=', i);
        // Trailing text without an equals sign is dropped.
        if (eq < 0)
            break;
        const QString key = text.mid(i, eq - i).trimmed().toUpper();
        qsizetype j = eq + 1;
        QString value;
        if (j < text.size() && text[j] == u'{') {
            const qsizetype close = text.indexOf(u'}', j + 1);
            // Without a closing brace the value runs to the end of the text, and the loop ends
            // there.
            value = text.mid(j + 1, (close < 0 ? text.size() : close) - j - 1);
            j = close < 0 ? text.size() : close + 1;
            const qsizetype semi = text.indexOf(u';', j);
            j = semi < 0 ? text.size() : semi + 1;
        } else {
            const qsizetype semi = text.indexOf(u';', j);
            value = text.mid(j, (semi < 0 ? text.size() : semi) - j).trimmed();
            j = semi < 0 ? text.size() : semi + 1;
        }
        if (!key.isEmpty())
            out.insert(key, value);
        i = j;
    }
    return out;
}

// A section's keys (upper-case) and values, when the file has the section.
bool readSection(const QString& path, const QString& section, QMap<QString, QString>* out)
{
    // On false, out is left untouched, so a caller can try the next file with the same map. On
    // success, keys are added to what the map already holds.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    ProfileFile f(path, "UTF-8");
    if (!f.load() || !f.hasSection(section))
        return false;
    for (const QString& k : f.keys(section))
        out->insert(k.toUpper(), f.readString(section, k));
    return true;
}

// Decides which keys name the server and which port is assumed.
enum class DriverKind { FreeTds, Postgres, Other };

DriverKind kindOf(const QString& driver, const OdbcFiles& files)
{
    QString library = driver;
    // A slash marks a library path; anything else is looked up as a section of odbcinst.ini to
    // find its library.
    if (!driver.contains(u'/')) {
        QMap<QString, QString> inst;
        if (readSection(files.odbcinstIni, driver, &inst))
            library = inst.value(QStringLiteral("DRIVER"), driver);
    }
    // Name and library are searched together, so a driver called "Auction" whose library is
    // libtdsodbc.so is still recognised as FreeTDS. If the lookup fails, the name alone decides.
    const QString l = (driver + u' ' + library).toLower();
    if (l.contains(QStringLiteral("tds")))
        return DriverKind::FreeTds;
    if (l.contains(QStringLiteral("psql")) || l.contains(QStringLiteral("postgres")))
        return DriverKind::Postgres;
    return DriverKind::Other;
}

// FreeTDS: the entry of freetds.conf the data source names (the user's file first), with the
// port of [global] or 1433 when the entry gives none.
void freetdsServer(const QString& servername, const OdbcFiles& files, OdbcSource* s)
{
    // The first file with the entry settles it; entries from the two files are not merged.
    for (const QString& conf : {files.userFreetds, files.systemFreetds}) {
        QMap<QString, QString> entry;
        if (!readSection(conf, servername, &entry))
            continue;
        QMap<QString, QString> global;
        // The result can be ignored: without a [global] section the map stays empty and the port
        // falls back to 1433.
        readSection(conf, QStringLiteral("global"), &global);
        s->host = entry.value(QStringLiteral("HOST"));
        s->port = entry.value(QStringLiteral("PORT"), global.value(QStringLiteral("PORT"), QStringLiteral("1433")));
        s->hostFrom = QStringLiteral("%1 [%2]").arg(conf, servername);
        return;
    }
    // No entry of that name: FreeTDS takes the name for the server's host.
    s->host = servername;
    s->port = QStringLiteral("1433");
    s->hostFrom = QStringLiteral("freetds.conf 에 [%1] 항목이 없어 이름을 서버로 씀").arg(servername);
}

// s->driver must be set before the call, since it selects the branch. Host stays empty when no key
// names a server, which describe() reports.
void serverOf(const QMap<QString, QString>& keys, const QString& from, const OdbcFiles& files, OdbcSource* s)
{
    const DriverKind kind = kindOf(s->driver, files);
    if (kind == DriverKind::FreeTds) {
        // For FreeTDS, SERVER is the host itself and wins over SERVERNAME, which is only the name
        // of a freetds.conf entry.
        if (keys.contains(QStringLiteral("SERVER"))) {
            s->host = keys.value(QStringLiteral("SERVER"));
            s->port = keys.value(QStringLiteral("PORT"), QStringLiteral("1433"));
            s->hostFrom = from;
        } else if (keys.contains(QStringLiteral("SERVERNAME"))) {
            freetdsServer(keys.value(QStringLiteral("SERVERNAME")), files, s);
        }
    } else {
        s->host = keys.value(QStringLiteral("SERVERNAME"), keys.value(QStringLiteral("SERVER")));
        // For an unknown driver no port is assumed; it stays empty and is shown as "?".
        s->port = keys.value(QStringLiteral("PORT"), kind == DriverKind::Postgres ? QStringLiteral("5432") : QString());
        if (!s->host.isEmpty())
            s->hostFrom = from;
    }
}

}  // namespace

OdbcFiles OdbcFiles::FromEnvironment()
{
    OdbcFiles f;
    const QString home = QDir::homePath();
    const QString sys = qEnvironmentVariable("ODBCSYSINI");
    f.userOdbcIni = envOr("ODBCINI", QDir(home).filePath(QStringLiteral(".odbc.ini")));
    // ODBCSYSINI names a folder, whereas ODBCINI names a file.
    f.systemOdbcIni = sys.isEmpty() ? QStringLiteral("/etc/odbc.ini") : QDir(sys).filePath(QStringLiteral("odbc.ini"));
    const QString instName = envOr("ODBCINSTINI", QStringLiteral("odbcinst.ini"));
    // A relative name is joined to the system folder: with ODBCSYSINI=/opt/odbc and ODBCINSTINI
    // unset, the result is /opt/odbc/odbcinst.ini.
    f.odbcinstIni = QDir::isAbsolutePath(instName)
                        ? instName
                        : QDir(sys.isEmpty() ? QStringLiteral("/etc") : sys).filePath(instName);
    f.userFreetds = envOr("FREETDSCONF", QDir(home).filePath(QStringLiteral(".freetds.conf")));
    f.systemFreetds = QStringLiteral("/etc/freetds/freetds.conf");
    return f;
}

OdbcSource DescribeOdbcSource(const QString& dsn, const OdbcFiles& files)
{
    OdbcSource s;
    QMap<QString, QString> given;  // a connection string's own keys: they override the data source's
    // An equals sign tells a connection string from a plain data source name.
    if (dsn.contains(u'=')) {
        given = parseConnectionString(dsn);
        s.dsn = given.value(QStringLiteral("DSN"));
        s.password = given.contains(QStringLiteral("PWD")) || given.contains(QStringLiteral("PASSWORD"));
        // Without a DSN key the string must describe the connection by itself, so odbc.ini is not
        // consulted.
        if (s.dsn.isEmpty()) {
            s.driver = given.value(QStringLiteral("DRIVER"));
            serverOf(given, QStringLiteral("연결 문자열"), files, &s);
            return s;
        }
    } else {
        s.dsn = dsn;
    }
    QMap<QString, QString> keys;
    // The user's file is tried first, and its section hides one of the same name in the system
    // file completely.
    for (const QString& ini : {files.userOdbcIni, files.systemOdbcIni}) {
        if (readSection(ini, s.dsn, &keys)) {
            s.definedIn = ini;
            break;
        }
    }
    if (s.definedIn.isEmpty())
        return s;
    // Inserted after the file's keys so that they replace them: SERVER=a in odbc.ini and SERVER=b
    // in the string give b.
    for (auto it = given.cbegin(); it != given.cend(); ++it)
        keys.insert(it.key(), it.value());
    s.driver = keys.value(QStringLiteral("DRIVER"));
    // Asked again on the merged keys, so a password kept in odbc.ini counts too.
    s.password = keys.contains(QStringLiteral("PWD")) || keys.contains(QStringLiteral("PASSWORD"));
    // The merged map no longer shows who supplied the server, so the string's own keys are asked
    // for the label.
    const bool ownServer = given.contains(QStringLiteral("SERVER")) || given.contains(QStringLiteral("SERVERNAME"));
    serverOf(keys, ownServer ? QStringLiteral("연결 문자열") : s.definedIn, files, &s);
    return s;
}

QString OdbcSource::describe() const
{
    QString head;
    if (dsn.isEmpty())
        head = QStringLiteral("연결 문자열 (드라이버 %1)").arg(driver.isEmpty() ? QStringLiteral("?") : driver);
    else if (definedIn.isEmpty())
        return QStringLiteral("데이터 원본 %1 을(를) 정의한 odbc.ini 가 없습니다").arg(dsn);
    else
        head = QStringLiteral("데이터 원본 %1 (%2, 드라이버 %3)").arg(dsn, definedIn, driver);
    // Checked before the final line, which would otherwise print an empty server name.
    if (host.isEmpty())
        return head + QStringLiteral(": 서버가 정해져 있지 않습니다");
    return QStringLiteral("%1: 서버 %2 포트 %3 (%4)")
        .arg(head, host, port.isEmpty() ? QStringLiteral("?") : port, hostFrom);
}
