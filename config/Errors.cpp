/*
 * Turns decimal or hexadecimal text into an int through one shared parser; bad text either throws
 * ConversionError or yields the caller's fallback.
 */
#include "config/Errors.h"

#include <limits>

namespace {
bool convert(const QString& s, int* out)
{
    QString t = s;
    if (t.isEmpty())
        return false;
    bool neg = false;
    int i = 0;
    if (t[0] == u'-' || t[0] == u'+') {
        neg = t[0] == u'-';
        i = 1;
    }
    // The sign comes before the prefix: "-$10" gives -16, while "$-10" fails at the '-'.
    int base = 10;
    if (t.mid(i, 1) == u"$") {
        base = 16;
        i += 1;
    } else if (t.mid(i, 2).compare(u"0x", Qt::CaseInsensitive) == 0) {
        base = 16;
        i += 2;
    }
    // A bare sign or prefix, such as "-" or "0x", has no digits and fails.
    if (i >= t.size())
        return false;
    qint64 v = 0;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        int d;
        if (c >= u'0' && c <= u'9')
            d = c.unicode() - u'0';
        else if (base == 16 && c.toLower() >= u'a' && c.toLower() <= u'f')
            d = c.toLower().unicode() - u'a' + 10;
        else
            return false;
        v = v * base + d;
        // Checking after each digit keeps v far from qint64 overflow. The extra 1 lets 2147483648
        // through, which "-2147483648" needs before negation.
        if (v > qint64(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    if (neg)
        v = -v;
    // Without a minus sign, 2147483648 is rejected here.
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        return false;
    *out = int(v);
    return true;
}
}  // namespace

int StrToInt(const QString& s)
{
    int v = 0;
    if (!convert(s, &v))
        throw ConversionError(QStringLiteral("'%1'은(는) 올바른 정수 값이 아닙니다.").arg(s));
    return v;
}

int StrToIntDef(const QString& s, int fallback)
{
    int v = 0;
    return convert(s, &v) ? v : fallback;
}
