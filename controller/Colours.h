#pragma once
// The colours that carry the link's state (the status circle) and the status words. Named
// once here, as 0xAARRGGBB values (the layout of QRgb), so the link, the tag intakes and the
// screens use the same ones without the link needing Qt's GUI classes.
#include <cstdint>

namespace colours {

using Rgb = std::uint32_t;

inline constexpr Rgb White = 0xffffffffu;
inline constexpr Rgb Blue = 0xff0000ffu;
inline constexpr Rgb Red = 0xffff0000u;
inline constexpr Rgb Green = 0xff008000u;
inline constexpr Rgb Yellow = 0xffffff00u;

}  // namespace colours
