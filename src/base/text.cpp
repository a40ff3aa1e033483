/*
 * Turns UTF-8 bytes into code points and back, and words errno values. Decoding never fails:
 * whatever is ill-formed comes out as U+FFFD. So utf8_lossy, which decodes and encodes again,
 * yields well-formed UTF-8 for every input and leaves well-formed input unchanged.
 */
#include "text.h"

#include <cstring>

namespace tl2 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The allowed range of the second byte after a lead byte (RFC 3629 table):
// excludes overlong forms, surrogates and code points above U+10FFFF.
bool second_byte_ok(unsigned char lead, unsigned char b) {
  if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
  if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
  if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
  if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
  return is_continuation(b);
}

}  // namespace

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  // Each code point uses up at least one byte, so this is an upper bound and the loop never has to
  // reallocate.
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    int length;
    char32_t cp;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // Bytes accepted so far, the lead included. A byte that does not fit is not counted, so the
    // next round reads it as a lead of its own: E2 82 41 gives one U+FFFD for the first two bytes,
    // then the letter A.
    size_t used = 1;
    bool complete = true;
    for (int k = 1; k < length; ++k) {
      if (i + k >= bytes.size()) { complete = false; break; }
      unsigned char b = static_cast<unsigned char>(bytes[i + k]);
      bool ok = k == 1 ? second_byte_ok(lead, b) : is_continuation(b);
      if (!ok) { complete = false; break; }
      cp = (cp << 6) | (b & 0x3F);
      ++used;
    }
    out.push_back(complete ? cp : kReplacement);
    i += used;
  }
  return out;
}

// Expects code points as decode_utf8_lossy yields them: surrogates and values above U+10FFFF are
// not sorted out here. U+20AC takes the three-byte branch and becomes E2 82 AC.
std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) { return encode_utf8(decode_utf8_lossy(bytes)); }

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return strerror_r(error_number, buffer, sizeof buffer);
}

}  // namespace tl2
