#pragma once
// The tag field of a tag-read frame: a colon, the 11 characters of the tag number, a colon.
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "protocol/Frame.h"

namespace frame {

// Finds the first colon of the frame and the next colon after it. When both are there and
// exactly 11 positions lie between them, returns the characters between them, ending early at
// a zero byte (so it may be shorter than 11, or empty). Otherwise (the field is malformed)
// returns nothing.
std::optional<QString> TagField(const std::array<std::uint8_t, BufferSize>& buffer, int length);

}  // namespace frame
