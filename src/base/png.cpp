#include "png.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace tl2 {

namespace {

constexpr int kColourRgb = 2;
constexpr int kColourRgba = 6;
constexpr int kFilterNone = 0;
// Level 3 of zlib: a report page deflates in about a fifth of the time of
// the default level, and a little smaller than the engine's own PNG.
constexpr int kDeflateLevel = 3;

void put_u32(std::string& out, std::uint32_t v) {
  const std::array<char, 4> bytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                                  static_cast<char>(v)};
  out.append(bytes.data(), bytes.size());
}

void put_chunk(std::string& out, const char (&type)[5], std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.append(type, 4);
  out.append(data);
  const auto* checked = reinterpret_cast<const Bytef*>(out.data() + type_at);
  put_u32(out, static_cast<std::uint32_t>(crc32(0L, checked, static_cast<uInt>(4 + data.size()))));
}

bool opaque(std::span<const std::uint8_t> rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 0xFF) return false;
  return true;
}

// The scanlines as PNG stores them: each row led by its filter byte.
std::string scanlines(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba, bool rgb) {
  const std::size_t channels = rgb ? 3 : 4;
  const std::size_t row = 1 + channels * width;
  std::string out(row * height, '\0');
  for (std::uint32_t y = 0; y < height; ++y) {
    char* to = out.data() + y * row;
    *to++ = kFilterNone;
    const std::uint8_t* from = rgba.data() + std::size_t{y} * width * 4;
    if (!rgb) {
      std::copy_n(from, 4 * std::size_t{width}, reinterpret_cast<std::uint8_t*>(to));
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x, from += 4) {
      *to++ = static_cast<char>(from[0]);
      *to++ = static_cast<char>(from[1]);
      *to++ = static_cast<char>(from[2]);
    }
  }
  return out;
}

Result<std::string> deflated(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  int status = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                         static_cast<uLong>(raw.size()), kDeflateLevel);
  if (status != Z_OK) return Result<std::string>::fail("The page image could not be compressed");
  out.resize(size);
  return out;
}

}  // namespace

Result<std::string> png_from_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || width > kMaxPngSide || height > kMaxPngSide)
    return Result<std::string>::fail("A page image must be 1 to 16384 pixels on each side");
  if (rgba.size() != std::size_t{width} * height * 4)
    return Result<std::string>::fail("The page image's pixels do not match its size");
  const bool rgb = opaque(rgba);
  Result<std::string> data = deflated(scanlines(width, height, rgba, rgb));
  if (!data.ok()) return data;

  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  header += static_cast<char>(8);  // bits per channel
  header += static_cast<char>(rgb ? kColourRgb : kColourRgba);
  header.append(3, '\0');  // deflate, adaptive filtering, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", data.value());
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace tl2
