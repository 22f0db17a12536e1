#pragma once
// What becomes of the connection string the station hands to Qt's ODBC driver, written out
// independently of the station's code:
//   - Qt 6's ODBC driver (QODBCDriver::open) puts "FILEDSN=" in front of a string that contains
//     ".dsn", passes one that contains "DRIVER=" or "SERVER=" as it stands, and puts "DSN=" in
//     front of any other; then it appends ";UID=" and ";PWD=" with the user name and password
//     given to QSqlDatabase, unbraced (the station gives none: they are in the string);
//   - the driver manager (unixODBC's connection-string parser) splits it into keywords and
//     values: blanks and ';' before a keyword are skipped, the keyword runs to '=', a value
//     that starts with '{' runs to the next '}' not doubled ("}}" stands for '}'), any other
//     value to the next ';'. The first of DSN and DRIVER/FILEDSN decides and the other kind is
//     dropped; a keyword given twice keeps its last value. The string ends at a zero character.
#include <QList>
#include <QPair>
#include <QString>

namespace odbcmodel {

inline QString QtComposes(const QString& db)
{
    if (db.contains(QLatin1String(".dsn"), Qt::CaseInsensitive))
        return QLatin1String("FILEDSN=") + db;
    if (db.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive)
        || db.contains(QLatin1String("SERVER="), Qt::CaseInsensitive))
        return db;
    return QLatin1String("DSN=") + db;
}

using Attributes = QList<QPair<QString, QString>>;  // keyword (as written), value; in order

inline Attributes Parse(const QString& whole)
{
    // The C API ends the string at its first zero character.
    const qsizetype nul = whole.indexOf(QChar(0));
    const QString s = nul < 0 ? whole : whole.left(nul);
    auto isBlank = [](QChar c) {
        const char16_t u = c.unicode();
        return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
    };
    Attributes out;
    bool gotDsn = false, gotDriver = false;
    qsizetype i = 0;
    const qsizetype n = s.size();
    for (;;) {
        while (i < n && (isBlank(s[i]) || s[i] == u';'))
            ++i;
        if (i >= n)
            break;
        const qsizetype keyStart = i;
        while (i < n && s[i] != u'=')
            ++i;
        if (i >= n)
            break;  // "ATTR" without '=' ends the string
        const QString keyword = s.mid(keyStart, i - keyStart);
        ++i;
        QString value;
        if (i < n && s[i] == u'{') {
            ++i;
            while (i < n && (s[i] != u'}' || (i + 1 < n && s[i + 1] == u'}'))) {
                value += s[i];
                i += s[i] == u'}' ? 2 : 1;
            }
            if (i < n)
                ++i;  // the closing brace
        } else {
            const qsizetype start = i;
            while (i < n && s[i] != u';')
                ++i;
            value = s.mid(start, i - start);
        }
        const bool isDsn = keyword.compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0;
        const bool isDriver = keyword.compare(QLatin1String("DRIVER"), Qt::CaseInsensitive) == 0
                              || keyword.compare(QLatin1String("FILEDSN"), Qt::CaseInsensitive) == 0;
        if (isDsn) {
            if (gotDriver)
                continue;
            gotDsn = true;
        } else if (isDriver) {
            if (gotDsn)
                continue;
            gotDriver = true;
        }
        bool replaced = false;
        for (auto& kv : out) {
            if (kv.first.compare(keyword, Qt::CaseInsensitive) == 0) {
                kv.second = value;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out.append({keyword, value});
    }
    return out;
}

// The value of a keyword (letter case ignored), or a null string when it is not there.
inline QString Value(const Attributes& a, const QString& keyword)
{
    for (const auto& kv : a) {
        if (kv.first.compare(keyword, Qt::CaseInsensitive) == 0)
            return kv.second.isNull() ? QString(QLatin1String("")) : kv.second;
    }
    return QString();
}

// A keyword and value written so that Parse gives them back: in braces (with '}' doubled) when
// the value holds ';' or starts with '{' or a blank.
inline QString Attribute(const QString& keyword, const QString& value)
{
    if (!value.contains(u';') && !value.startsWith(u'{') && !value.startsWith(u' '))
        return keyword + u'=' + value;
    QString v = value;
    v.replace(QLatin1String("}"), QLatin1String("}}"));
    return keyword + QLatin1String("={") + v + u'}';
}

}  // namespace odbcmodel
