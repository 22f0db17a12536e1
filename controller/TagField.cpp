/*
 * Cuts the tag number out of a frame by the positions of its first two colons.
 */
#include "controller/TagField.h"

namespace frame {

std::optional<QString> TagField(const std::array<std::uint8_t, BufferSize>& buffer, int length)
{
    const int n = std::min<int>(length, int(buffer.size()));
    int first = -1;
    for (int i = 0; i < n; ++i) {
        if (buffer[i] == ':') {
            first = i;
            break;
        }
    }
    if (first < 0)
        return std::nullopt;
    int second = -1;
    for (int i = first + 1; i < n; ++i) {
        if (buffer[i] == ':') {
            second = i;
            break;
        }
    }
    // Colons at 2 and 14 differ by 12 and enclose the 11 positions 3 to 13; a distance of 11 or 13
    // is refused.
    if (second < 0 || second - first != 12)
        return std::nullopt;
    QByteArray tag;
    for (int i = first + 1; i < second; ++i) {
        if (buffer[i] == 0)
            break;
        tag.append(char(buffer[i]));
    }
    return QString::fromLatin1(tag);
}

}  // namespace frame
