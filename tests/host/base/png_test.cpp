// PNG files of page images, read back here with zlib alone: the chunk
// layout, every chunk's checksum, the header and each pixel.
#include "png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tl2 {
namespace {

// Reads four bytes, most significant first, as PNG stores its integers. The step through unsigned
// char matters where char is signed: 0x80 would otherwise widen to 0xFFFFFF80 and spoil the higher
// bytes.
std::uint32_t u32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

struct Read {
  std::uint32_t width = 0, height = 0;
  int colour = -1;
  std::string rows;  // inflated scanlines, filter bytes included
  std::vector<std::string> chunks;
};

// Walks the chunks, checking each CRC, and inflates the image data.
Read read_png(const std::string& png) {
  Read r;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  // Starts behind the 8-byte signature; each round begins at a chunk's length field.
  for (std::size_t at = 8; at < png.size();) {
    const std::uint32_t length = u32(png, at);
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, length);
    // The checksum covers the type and the data but not the length field, hence the start at + 4
    // and the size 4 + length.
    const auto* checked = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    EXPECT_EQ(u32(png, at + 8 + length), crc32(0L, checked, 4 + length)) << type;
    r.chunks.push_back(type);
    if (type == "IHDR") {
      r.width = u32(data, 0);
      r.height = u32(data, 4);
      // Byte 8 of the header is the bit depth and byte 9 the colour type: 2 is RGB, 6 is RGB with
      // alpha.
      EXPECT_EQ(data[8], 8);
      r.colour = data[9];
    }
    // The IDAT chunks together form one zlib stream, so they are joined before inflating.
    if (type == "IDAT") idat += data;
    // The 12 bytes are length, type and checksum, four each. A 13-byte IHDR at 8 therefore leads
    // to the next chunk at 33.
    at += 12 + length;
  }
  // uncompress needs the room up front and writes the real size back, which then trims the buffer.
  // An image whose scanlines exceed 64 MiB would fail here.
  uLongf size = 64u << 20;
  r.rows.resize(size);
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(r.rows.data()), &size, reinterpret_cast<const Bytef*>(idat.data()),
                       static_cast<uLong>(idat.size())),
            Z_OK);
  r.rows.resize(size);
  return r;
}

// Makes pixels whose channels vary differently, so swapped channels or shifted pixels show. Only
// the last pixel's alpha is chosen by the caller; w and h must not be zero, since back() needs a
// byte.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, std::uint8_t alpha_of_last) {
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<std::uint8_t>(i * 7);
    rgba[i + 1] = static_cast<std::uint8_t>(i / 4 % 251);
    rgba[i + 2] = static_cast<std::uint8_t>(255 - i % 256);
    rgba[i + 3] = 0xFF;
  }
  rgba.back() = alpha_of_last;
  return rgba;
}

TEST(Png, AnOpaquePageIsWrittenAsRgbWithEveryPixelKept) {
  const auto rgba = pattern(5, 3, 0xFF);
  Result<std::string> png = png_from_rgba(5, 3, rgba);
  ASSERT_TRUE(png.ok()) << png.error();
  Read r = read_png(png.value());
  EXPECT_EQ(r.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(r.width, 5u);
  EXPECT_EQ(r.height, 3u);
  EXPECT_EQ(r.colour, 2);
  // A row is one filter byte and 5 pixels of 3 bytes, 16 in all. The pixel at x 2, y 1 thus starts
  // at 16 + 1 + 6 = 23 here and at (5 + 2) * 4 = 28 in the source.
  ASSERT_EQ(r.rows.size(), 3u * (1 + 5 * 3));
  for (std::uint32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(r.rows[y * 16], 0) << "row " << y << " unfiltered";
    for (std::uint32_t x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(static_cast<std::uint8_t>(r.rows[y * 16 + 1 + x * 3 + c]), rgba[(y * 5 + x) * 4 + c]);
  }
}

TEST(Png, APageWithAnyTransparencyKeepsItsAlpha) {
  // Just the very last pixel is translucent, so a search for transparency that stops early would
  // wrongly choose RGB.
  const auto rgba = pattern(4, 2, 0x80);
  Result<std::string> png = png_from_rgba(4, 2, rgba);
  ASSERT_TRUE(png.ok()) << png.error();
  Read r = read_png(png.value());
  EXPECT_EQ(r.colour, 6);
  ASSERT_EQ(r.rows.size(), 2u * (1 + 4 * 4));
  EXPECT_EQ(r.rows.substr(1, 16), std::string(rgba.begin(), rgba.begin() + 16));
  EXPECT_EQ(static_cast<std::uint8_t>(r.rows.back()), 0x80);
}

// Noise does not compress: the file's data comes out in many pieces while
// the rows go in one at a time, and every byte must still come back.
TEST(Png, ALargeImageOfNoiseComesBackWhole) {
  const std::uint32_t w = 601, h = 499;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    // Unsigned overflow wraps, and the fixed seed gives the same noise on every run. The top byte
    // is taken because the low bits of such a generator repeat quickly; alpha stays 0xFF so that
    // the image is written as RGB.
    seed = seed * 1664525u + 1013904223u;
    rgba[i] = i % 4 == 3 ? 0xFF : static_cast<std::uint8_t>(seed >> 24);
  }
  Result<std::string> png = png_from_rgba(w, h, rgba);
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_GT(png.value().size(), std::size_t{w} * h * 3) << "noise stays as large as its pixels";
  Read r = read_png(png.value());
  ASSERT_EQ(r.rows.size(), std::size_t{h} * (1 + 3 * w));
  // Mismatches are counted and checked once, as a broken image could otherwise print hundreds of
  // thousands of failures.
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::size_t row = std::size_t{y} * (1 + 3 * w);
    wrong += r.rows[row] != 0;
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        wrong += static_cast<std::uint8_t>(r.rows[row + 1 + x * 3 + c]) != rgba[(std::size_t{y} * w + x) * 4 + c];
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(Png, PixelsThatDoNotMatchTheSizeOrASizeOutOfRangeAreRefused) {
  const std::vector<std::uint8_t> eight(8, 0xFF);
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
    const char* why;
  };
  // 2 x 2 needs 16 bytes and gets 8. For 0 x 2 the empty data does match, so only the range rule
  // can refuse it. The last case breaks both rules and must be reported as out of range.
  for (const Case& c : {Case{2, 2, 8, "match its size"}, Case{0, 2, 0, "1 to 16384"},
                        Case{kMaxPngSide + 1, 1, 8, "1 to 16384"}}) {
    Result<std::string> png = png_from_rgba(c.w, c.h, std::span(eight.data(), c.bytes));
    ASSERT_FALSE(png.ok()) << c.w << "x" << c.h;
    EXPECT_NE(png.error().find(c.why), std::string::npos) << png.error();
  }
}

}  // namespace
}  // namespace tl2
