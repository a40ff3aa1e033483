#include "png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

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

// One scanline as PNG stores it: led by its filter byte, then the row's
// pixels as RGB or RGBA.
void scanline(const std::uint8_t* from, std::uint32_t width, bool rgb, std::uint8_t* to) {
  *to++ = kFilterNone;
  if (!rgb) {
    std::copy_n(from, 4 * std::size_t{width}, to);
    return;
  }
  for (std::uint32_t x = 0; x < width; ++x, from += 4) {
    *to++ = from[0];
    *to++ = from[1];
    *to++ = from[2];
  }
}

// The image data: the scanlines deflated one at a time as they are made,
// so that neither the whole raw image nor a buffer of its size is ever held.
Result<std::string> deflated_scanlines(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                                       bool rgb) {
  const auto failed = [] { return Result<std::string>::fail("The page image could not be compressed"); };
  z_stream stream{};
  if (deflateInit(&stream, kDeflateLevel) != Z_OK) return failed();
  std::vector<std::uint8_t> row(1 + (rgb ? 3 : 4) * std::size_t{width});
  std::array<std::uint8_t, 1 << 16> chunk{};
  std::string out;
  int status = Z_OK;
  for (std::uint32_t y = 0; y < height && status == Z_OK; ++y) {
    scanline(rgba.data() + std::size_t{y} * width * 4, width, rgb, row.data());
    stream.next_in = row.data();
    stream.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = chunk.data();
      stream.avail_out = static_cast<uInt>(chunk.size());
      status = deflate(&stream, flush);
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - stream.avail_out);
    } while (stream.avail_out == 0 && status == Z_OK);
    if (status == Z_BUF_ERROR) status = Z_OK;  // the output was full just as the row ended: no progress left to make
  }
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return failed();
  return out;
}

}  // namespace

Result<std::string> png_from_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || width > kMaxPngSide || height > kMaxPngSide)
    return Result<std::string>::fail("A page image must be 1 to 16384 pixels on each side");
  if (rgba.size() != std::size_t{width} * height * 4)
    return Result<std::string>::fail("The page image's pixels do not match its size");
  const bool rgb = opaque(rgba);
  Result<std::string> data = deflated_scanlines(width, height, rgba, rgb);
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
