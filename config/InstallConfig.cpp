#include "config/InstallConfig.h"

#include "config/ProfileFile.h"
#include "config/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace {

// The outcome goes through ok because false is also a valid value. Empty text counts as
// unrecognised, so callers must test for an absent setting first.
bool parseBool(const QString& text, bool* ok)
{
    const QString t = text.trimmed().toLower();
    *ok = true;
    if (t == u"true" || t == u"yes" || t == u"on" || t == u"1")
        return true;
    if (t == u"false" || t == u"no" || t == u"off" || t == u"0")
        return false;
    *ok = false;
    return false;
}

// A value as a message shows it: control characters (a zero byte would end the message) as \xNN.
QString shown(const QString& value)
{
    QString out;
    // A tab (0x09) comes out as \x09: base 16, padded with a zero to two digits.
    for (const QChar ch : value) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    return out;
}

[[noreturn]] void badValue(const QString& path, const QString& section, const QString& key, const QString& value,
                           const QString& allowed)
{
    // All five texts go in through one arg call, so a value that itself contains "%1" is not taken
    // for a placeholder, as it could be with chained calls.
    throw ConfigError(QStringLiteral("설치 파일의 [%1] %2 값이 올바르지 않습니다: '%3' (%4)\n사용할 수 있는 값: %5")
                          .arg(section, key, shown(value), path, allowed));
}

// Absent or empty keys keep the struct's defaults, and factor stays 1.0 when the scale is "fit". A
// bad value leaves through badValue.
DisplaySettings readDisplay(const ProfileFile& f, const QString& path)
{
    DisplaySettings d;
    const QString section = QStringLiteral("display");
    const QString scale = f.readString(section, QStringLiteral("scale")).trimmed();
    if (scale.compare(u"fit", Qt::CaseInsensitive) == 0) {
        d.fit = true;
    } else if (!scale.isEmpty()) {
        bool ok = false;
        const double v = scale.toDouble(&ok);
        if (!ok || !(v >= 0.5 && v <= 4.0))
            badValue(path, section, QStringLiteral("scale"), scale,
                     QStringLiteral("fit, 또는 0.5 부터 4 까지의 배율 (1, 1.5, 2)"));
        d.factor = v;
    }
    const QString full = f.readString(section, QStringLiteral("fullscreen")).trimmed();
    if (!full.isEmpty()) {
        bool ok = false;
        d.fullscreen = parseBool(full, &ok);
        if (!ok)
            badValue(path, section, QStringLiteral("fullscreen"), full, QStringLiteral("true, false"));
    }
    return d;
}

// Letters to change, add, take out or swap (two neighbours) to turn a into b, letter case aside.
int editDistance(const QString& a0, const QString& b0)
{
    const QString a = a0.toLower(), b = b0.toLower();
    const qsizetype n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(size_t(n + 1), std::vector<int>(size_t(m + 1)));
    for (qsizetype i = 0; i <= n; ++i)
        d[i][0] = int(i);
    for (qsizetype j = 0; j <= m; ++j)
        d[0][j] = int(j);
    for (qsizetype i = 1; i <= n; ++i)
        for (qsizetype j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

const QStringList* knownKeysOf(const QString& section)
{
    for (const auto& [name, keys] : InstallConfig::KnownKeys())
        if (name.compare(section, Qt::CaseInsensitive) == 0)
            return &keys;
    return nullptr;
}

// The unknown sections and keys of the file, one warning each.
QStringList unknownNames(const ProfileFile& f)
{
    QStringList sectionNames;
    for (const auto& known : InstallConfig::KnownKeys())
        sectionNames << known.first;
    QStringList out;
    for (const QString& section : f.sections()) {
        const QStringList* known = knownKeysOf(section);
        if (!known) {
            const QString near = InstallConfig::Nearest(section, sectionNames);
            QString line = QStringLiteral("[%1]: 알 수 없는 구역").arg(shown(section));
            line += near.isEmpty() ? QStringLiteral(" (알려진 구역: %1)").arg(sectionNames.join(QStringLiteral(", ")))
                                   : QStringLiteral(" (%1?)").arg(near);
            const QStringList keys = f.keys(section);
            if (!keys.isEmpty())
                line += QStringLiteral(": 이 구역의 %1 은(는) 읽지 않습니다").arg(keys.join(QStringLiteral(", ")));
            out << line;
            continue;
        }
        for (const QString& key : f.keys(section)) {
            if (known->contains(key, Qt::CaseInsensitive))
                continue;
            QString hint = InstallConfig::Nearest(key, *known);
            if (hint.isEmpty()) {
                // A key of another section, written under the wrong one.
                for (const auto& [other, otherKeys] : InstallConfig::KnownKeys())
                    if (otherKeys.contains(key, Qt::CaseInsensitive))
                        hint = QStringLiteral("[%1] %2").arg(other, key.toLower());
            }
            out << QStringLiteral("[%1] %2: 알 수 없는 항목 (%3)")
                       .arg(section, shown(key),
                            hint.isEmpty() ? QStringLiteral("알려진 항목: %1").arg(known->join(QStringLiteral(", ")))
                                           : hint + u'?');
        }
    }
    return out;
}

// With the file in /etc/tagstation, "../logs" gives /etc/logs, and an absolute folder keeps its
// place. Empty stays empty, because it means "not set" and must not turn into the file's folder.
QString resolveFolder(const QString& folder, const QFileInfo& file)
{
    if (folder.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(file.absolutePath()).absoluteFilePath(folder));
}

}  // namespace

const QList<QPair<QString, QStringList>>& InstallConfig::KnownKeys()
{
    static const QList<QPair<QString, QStringList>> known{
        {QStringLiteral("database"),
         {QStringLiteral("driver"), QStringLiteral("database"), QStringLiteral("dsn"), QStringLiteral("host"),
          QStringLiteral("port"), QStringLiteral("user"), QStringLiteral("password"), QStringLiteral("timeout"),
          QStringLiteral("offline"), QStringLiteral("offline_login_days")}},
        {QStringLiteral("ports"),
         {QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
          QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8")}},
        {QStringLiteral("station"), {QStringLiteral("settings_code"), QStringLiteral("workdir")}},
        {QStringLiteral("display"), {QStringLiteral("scale"), QStringLiteral("fullscreen")}},
        {QStringLiteral("log"), {QStringLiteral("folder"), QStringLiteral("days")}},
    };
    return known;
}

QString InstallConfig::Nearest(const QString& name, const QStringList& candidates)
{
    // One slip in a short name, two in a longer one.
    const int allowed = name.size() <= 4 ? 1 : 2;
    QString best;
    int bestDistance = allowed + 1;
    for (const QString& c : candidates) {
        const int d = editDistance(name, c);
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

QString InstallConfig::SystemPath()
{
    return QStringLiteral("/etc/tagstation/tagstation.ini");
}

// Load also prints this list when the file is missing, so it must stay in step with what
// DefaultPath really tries.
QStringList InstallConfig::SearchPaths()
{
    QStringList paths;
    const QString env = qEnvironmentVariable("TAGSTATION_INI");
    if (!env.isEmpty())
        paths << env;
    paths << QDir::currentPath() + QStringLiteral("/tagstation.ini");
#ifndef Q_OS_WIN
    paths << SystemPath();
#endif
    return paths;
}

QString InstallConfig::DefaultPath()
{
    // TAGSTATION_INI names the file: one that does not exist is an error, not a reason to look
    // elsewhere.
    const QString env = qEnvironmentVariable("TAGSTATION_INI");
    if (!env.isEmpty())
        return env;
    const QStringList paths = SearchPaths();
    for (const QString& p : paths) {
        if (QFileInfo(p).isFile())
            return p;
    }
    // The variable is unset or empty here, so the first entry is the working directory's file.
    // Load then has a path to name in its message.
    return paths.first();
}

DisplaySettings InstallConfig::ReadDisplay(const QString& path)
{
    try {
        ProfileFile f(path, "UTF-8");
        if (!QFileInfo(path).isFile() || !f.load(nullptr))
            return {};
        return readDisplay(f, path);
    } catch (const std::exception&) {
        // One bad value drops the whole section: scale=2 with fullscreen=maybe gives factor 1.0,
        // not 2.
        return {};
    }
}

InstallConfig InstallConfig::Load(const QString& path)
{
    InstallConfig c;
    c.path = QFileInfo(path).absoluteFilePath();
    const QFileInfo info(c.path);
    if (!info.isFile())
        throw ConfigError(
            QStringLiteral(
                "설치 파일이 없습니다: %1\n찾아본 곳: %2\n(TAGSTATION_INI 환경변수로 위치를 지정할 수 있습니다)")
                .arg(c.path, SearchPaths().join(QStringLiteral(", "))));
    ProfileFile f(c.path, "UTF-8");
    QString error;
    if (!f.load(&error) || !info.isReadable())
        throw ConfigError(QStringLiteral("설치 파일을 읽을 수 없습니다: %1\n%2").arg(c.path, error));

    c.warnings = unknownNames(f);
    try {
        readChecked(c, f, info);
    } catch (const ConfigError& e) {
        // A value refused for want of a misspelt key or section: the slip is named with it.
        throw ConfigError(WithWarnings(e.text(), c.warnings));
    }
    return c;
}

void InstallConfig::readChecked(InstallConfig& c, const ProfileFile& f, const QFileInfo& info)
{
    const auto defaulted = [&](const QString& section, const QString& key, const QString& value) {
        if (f.readString(section, key).trimmed().isEmpty())
            c.defaults << QStringLiteral("[%1] %2=%3").arg(section, key, value);
    };

    const QString db = QStringLiteral("database");
    c.driver = f.readString(db, QStringLiteral("driver"), QStringLiteral("sqlite")).toLower();
    if (c.driver != u"sqlite" && c.driver != u"odbc" && c.driver != u"postgres")
        throw ConfigError(QStringLiteral("알 수 없는 데이터베이스 드라이버입니다: '%1' (%2 [database] driver)\n사용할 "
                                         "수 있는 값: sqlite, odbc, postgres")
                              .arg(shown(c.driver), c.path));
    c.database = f.readString(db, QStringLiteral("database"));
    if (c.driver == u"sqlite") {
        if (c.database.isEmpty())
            throw ConfigError(
                QStringLiteral("설치 파일에 데이터베이스 파일이 지정되지 않았습니다: %1 [database] database")
                    .arg(c.path));
        if (QFileInfo(c.database).isRelative())
            c.database = QDir(info.absolutePath()).absoluteFilePath(c.database);
    } else if (c.database.isEmpty()) {
        c.database = QStringLiteral("auction");
    }
    c.dsn = f.readString(db, QStringLiteral("dsn"), QStringLiteral("auc"));
    c.host = f.readString(db, QStringLiteral("host"));
    c.port = StrToIntDef(f.readString(db, QStringLiteral("port")), 0);
    c.user = f.readString(db, QStringLiteral("user"));
    const QString timeout = f.readString(db, QStringLiteral("timeout")).trimmed();
    if (!timeout.isEmpty()) {
        bool ok = false;
        c.timeoutSeconds = timeout.toInt(&ok);
        if (!ok || c.timeoutSeconds < 1 || c.timeoutSeconds > 600)
            badValue(c.path, db, QStringLiteral("timeout"), timeout, QStringLiteral("1 부터 600 까지의 초"));
    }
    const QString offline = f.readString(db, QStringLiteral("offline")).trimmed().toLower();
    if (offline == u"journal")
        c.offlineJournal = true;
    else if (!offline.isEmpty() && offline != u"off")
        badValue(c.path, db, QStringLiteral("offline"), offline, QStringLiteral("off, journal"));
    const QString loginDays = f.readString(db, QStringLiteral("offline_login_days")).trimmed();
    if (!loginDays.isEmpty()) {
        bool ok = false;
        c.offlineLoginDays = loginDays.toInt(&ok);
        if (!ok || c.offlineLoginDays < 0 || c.offlineLoginDays > 365)
            badValue(c.path, db, QStringLiteral("offline_login_days"), loginDays,
                     QStringLiteral("0 부터 365 까지의 일 수"));
    }

    const QString filePassword = f.readString(db, QStringLiteral("password"));
    // A password may also stand inside a connection string (Pwd=..., Password=...).
    static const QRegularExpression secretInDsn(QStringLiteral("(^|;)\\s*(pwd|password)\\s*="),
                                                QRegularExpression::CaseInsensitiveOption);
    if (!filePassword.isEmpty() || c.dsn.contains(secretInDsn)) {
#ifndef Q_OS_WIN
        const QFile::Permissions p = QFile::permissions(c.path);
        if (p & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther))
            throw ConfigError(
                QStringLiteral(
                    "설치 파일에 데이터베이스 암호가 있는데 다른 사용자도 읽을 수 있습니다: %1 [database] %2\n"
                    "파일 권한을 소유자만 읽도록 바꾸십시오 (chmod 600), "
                    "또는 암호를 TAGSTATION_DB_PASSWORD 환경변수로 주십시오.")
                    .arg(c.path, filePassword.isEmpty() ? QStringLiteral("dsn") : QStringLiteral("password")));
#endif
        c.password = filePassword;
    }
    if (qEnvironmentVariableIsSet("TAGSTATION_DB_PASSWORD"))
        c.password = qEnvironmentVariable("TAGSTATION_DB_PASSWORD");

    for (const QString& k : f.keys(QStringLiteral("ports")))
        c.ports.insert(k.toUpper(), f.readString(QStringLiteral("ports"), k));

    const QString code = f.readString(QStringLiteral("station"), QStringLiteral("settings_code"));
    if (!code.isEmpty())
        c.settingsCode = code;
    c.workdir = resolveFolder(f.readString(QStringLiteral("station"), QStringLiteral("workdir")).trimmed(), info);

    c.display = readDisplay(f, c.path);

    const QString logSection = QStringLiteral("log");
    c.logFolder = resolveFolder(f.readString(logSection, QStringLiteral("folder")).trimmed(), info);
    const QString days = f.readString(logSection, QStringLiteral("days")).trimmed();
    if (!days.isEmpty()) {
        bool ok = false;
        c.logDays = days.toInt(&ok);
        if (!ok || c.logDays < 1 || c.logDays > 3650)
            badValue(c.path, logSection, QStringLiteral("days"), days, QStringLiteral("1 부터 3650 까지의 일 수"));
    }

    defaulted(db, QStringLiteral("driver"), c.driver);
    if (c.driver != u"sqlite")
        defaulted(db, QStringLiteral("database"), c.database);
    if (c.driver == u"odbc")
        defaulted(db, QStringLiteral("dsn"), c.dsn);
    defaulted(db, QStringLiteral("timeout"), QString::number(c.timeoutSeconds));
    defaulted(db, QStringLiteral("offline"), QStringLiteral("off"));
    QStringList portsLeft;
    for (int n = 1; n <= 8; ++n) {
        const QString com = QStringLiteral("COM%1").arg(n);
        if (!c.ports.contains(com))
            portsLeft << QStringLiteral("%1=%2").arg(com, c.PortDevice(com));
    }
    if (portsLeft.size() == 8)
        portsLeft = QStringList{QStringLiteral("COM1..COM8=%1..%2")
                                    .arg(c.PortDevice(QStringLiteral("COM1")), c.PortDevice(QStringLiteral("COM8")))};
    if (!portsLeft.isEmpty())
        c.defaults << QStringLiteral("[ports] %1").arg(portsLeft.join(QStringLiteral(", ")));
    defaulted(QStringLiteral("station"), QStringLiteral("settings_code"), c.settingsCode);
    defaulted(QStringLiteral("station"), QStringLiteral("workdir"), QStringLiteral("(시작한 폴더)"));
    defaulted(QStringLiteral("display"), QStringLiteral("scale"), QStringLiteral("1"));
    defaulted(QStringLiteral("display"), QStringLiteral("fullscreen"), QStringLiteral("false"));
    defaulted(logSection, QStringLiteral("folder"), QStringLiteral("(로그 파일 없이 표준 오류로만)"));
    defaulted(logSection, QStringLiteral("days"), QString::number(c.logDays));
}

QString InstallConfig::WithWarnings(const QString& text, const QStringList& warnings)
{
    if (warnings.isEmpty())
        return text;
    return text + QStringLiteral("\n설치 파일에서 읽지 않은 이름: ") + warnings.join(QStringLiteral("; "));
}

QString InstallConfig::PortDevice(const QString& comName) const
{
    const QString key = comName.toUpper();
    const auto it = ports.constFind(key);
    // An entry with an empty device counts as absent and falls through to the platform's default.
    if (it != ports.constEnd() && !it.value().isEmpty())
        return it.value();
#ifdef Q_OS_WIN
    return comName;
#else
    // COM ports count from 1 and ttyS devices from 0, so COM3 gives /dev/ttyS2. COM0 and COMX fail
    // the test and are returned as they were written.
    if (key.startsWith(u"COM")) {
        bool ok = false;
        const int n = key.mid(3).toInt(&ok);
        if (ok && n >= 1)
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
    return comName;
#endif
}
