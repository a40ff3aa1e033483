/*
 * Checks Base64 text strictly, then turns it into bytes. The decoder runs the whole check first
 * and passes on its reason, so its own loop needs no error path: each symbol it reads is known to
 * map to 0-63. Both functions strip trailing "=" the same way and keep no state between calls.
 */
#include "base64.h"

namespace tl2 {

namespace {

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Result<Done> failure(std::string text) { return Result<Done>::fail(std::move(text)); }

std::string symbol_text(const char* what, unsigned char byte, size_t offset) {
  return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

// Faults are checked in this order: a byte outside the alphabet (the first one),
// a "=" before the end, a symbol count no padding can complete, the wrong
// number of "=", and finally bits in the last symbol that no byte uses.
Result<Done> check_base64(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != '=' && symbol_value(c) < 0) return failure(symbol_text("Invalid symbol ", c, i));
  }

  size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const size_t padding = text.size() - symbols;
  if (text.substr(0, symbols).find('=') != std::string_view::npos) return failure("Invalid padding");

  const size_t leftover = symbols % 4;
  if (leftover == 1) return failure("Invalid input length: " + std::to_string(symbols));
  // Two symbols left over need "==", three need "="; a single one carries only 6 bits, less than a
  // byte, and was refused above.
  const size_t expected_padding = leftover == 0 ? 0 : 4 - leftover;
  if (padding != expected_padding) return failure("Invalid padding");

  if (leftover != 0) {
    const unsigned char last = static_cast<unsigned char>(text[symbols - 1]);
    // Two symbols hold 12 bits, one byte and 4 spare; three hold 18, two bytes and 2 spare. So
    // "QQ==" passes (Q is 16) but "QR==" fails (17 & 0x0F is 1), which leaves one accepted
    // spelling per byte sequence.
    const int unused_bits_mask = leftover == 2 ? 0x0F : 0x03;
    if (symbol_value(last) & unused_bits_mask)
      return failure(symbol_text("Invalid last symbol ", last, symbols - 1));
  }
  return Done{};
}

Result<std::string> decode_base64(std::string_view text) {
  if (auto checked = check_base64(text); !checked.ok()) return Result<std::string>::fail(checked.error());
  size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  std::string bytes;
  bytes.reserve(symbols / 4 * 3 + 2);
  unsigned accumulator = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    // Old bits shift out of the top harmlessly: at most 12 low bits are still needed here.
    accumulator = (accumulator << 6) | static_cast<unsigned>(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace tl2
