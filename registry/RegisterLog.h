#pragma once
// The log line of one registration: the carcass, the half, the tag and the note written (and,
// when the commit's answer was lost, that the binding was read back and found written), or
// the error that rolled it back.
#include "config/Log.h"
#include "registry/Registry.h"

inline QString RegistrationText(const registry::Binding& b)
{
    return QStringLiteral("%1 office %2 date %3 receive %4 carcass %5 side %6 tag %7 operator %8")
        .arg(b.day.species == registry::Species::Pig ? QStringLiteral("pig") : QStringLiteral("cattle"),
             b.day.onlineCode, b.day.ymd)
        .arg(b.receiveNo)
        .arg(b.carcassNo)
        .arg(registry::LrGb(b.side), b.tagNo, b.operId);
}

// A register request that wrote nothing before its transaction: one line saying why.
inline void LogNotRegistered(const registry::Binding& b, const QString& why)
{
    qCWarning(stationlog::lcRegister).noquote() << "not registered:" << RegistrationText(b) << "reason:" << why;
}

inline void LogRegistration(const registry::Binding& b, const registry::RegisterResult& result)
{
    const QString what = RegistrationText(b);
    if (result.ok() && result.confirmedAfterLostAnswer)
        qCWarning(stationlog::lcRegister).noquote()
            << "registered (confirmed after the commit's answer was lost):" << what << "note:" << result.logText;
    else if (result.ok())
        qCInfo(stationlog::lcRegister).noquote() << "registered:" << what << "note:" << result.logText;
    else
        qCWarning(stationlog::lcRegister).noquote()
            << "not registered:" << what << "error:" << stationlog::Redact(result.error);
}
