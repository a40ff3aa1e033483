#pragma once
// PNG files of page images: the page hands over a page's pixels as they lie
// in a canvas, and the host writes the file on one of its own threads, with
// a quick deflate that keeps files about the size of the engine's own.
#include <cstdint>
#include <span>
#include <string>

#include "result.h"

namespace tl2 {

// Canvases larger than this are not report pages.
inline constexpr std::uint32_t kMaxPngSide = 16384;

// A PNG of `width` × `height` pixels given as 8-bit R, G, B, A rows, top
// first, not premultiplied. A fully opaque image is written as RGB.
Result<std::string> png_from_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

}  // namespace tl2
