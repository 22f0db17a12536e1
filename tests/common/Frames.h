#pragma once
// Controller frames as the tests write them: built by the station's own frame code, so a test
// states only the command letter, the sub-code and the data.
#include "protocol/Frame.h"

#include <QByteArray>
#include <cstdint>

// STX, cmd, sub, data, ETX and a correct check byte.
inline QByteArray Frame(char cmd, char sub, const QByteArray& data = QByteArray())
{
    const std::vector<std::uint8_t> f = frame::Build(cmd, sub, reinterpret_cast<const std::uint8_t*>(data.constData()),
                                                     std::size_t(data.size()));
    return QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()));
}
