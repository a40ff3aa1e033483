/*
 * Asks the dongle for its information block and turns the answer into a serial text and a MAC
 * address. query_dongle_info opens the port with its own settings, sends the request and gathers
 * bytes until a size or time limit or a silence ends the answer, then hands them to the parser.
 * Failing to open, write or parse gives nullopt; results of the other port calls are ignored.
 */
#include "dongle.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

namespace tl2 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint8_t kBlockMarker = 0x81;
// Exactly what the fields below need: the MAC starts at 25 and takes 6 bytes, so a shorter answer
// would put subspan out of range.
constexpr std::size_t kMinBlockSize = 31;
constexpr std::size_t kSerialStart = 5;
constexpr std::size_t kSerialSize = 20;
constexpr std::size_t kMacStart = 25;
constexpr std::size_t kMacSize = 6;

constexpr auto kTotalLimit = milliseconds(1500);
constexpr auto kQuietAfterAnswer = milliseconds(200);
// Stops further reads but does not cap the answer, since one read may add up to kReadSize bytes.
constexpr std::size_t kEnoughBytes = 257;
constexpr std::size_t kReadSize = 300;

// Stops at the first zero byte, drops unprintable bytes and trims blanks at both ends. A field of
// blanks gives an empty string.
std::string serial_text(std::span<const std::uint8_t> field) {
  std::string text;
  for (std::uint8_t byte : field) {
    if (byte == 0) break;
    if (byte >= 0x20 && byte <= 0x7E) text.push_back(static_cast<char>(byte));
  }
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Bytes 06 05 04 03 02 01 become "01:02:03:04:05:06".
std::string mac_text(std::span<const std::uint8_t> stored) {
  std::string text;
  for (std::size_t i = stored.size(); i-- > 0;) {  // stored lowest byte first
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", stored[i]);
    if (!text.empty()) text.push_back(':');
    text += pair;
  }
  return text;
}

// Silence counts only once something has arrived: a dongle that stays mute is waited for until
// kTotalLimit, while one that has answered ends the loop after more than 200 ms without bytes.
std::vector<std::uint8_t> collect_answer(SerialPort& port) {
  std::vector<std::uint8_t> answer;
  std::array<std::uint8_t, kReadSize> scratch;
  const auto start = Clock::now();
  auto last_activity = start;
  while (Clock::now() - start < kTotalLimit && answer.size() < kEnoughBytes) {
    const ReadOutcome got = port.read(scratch);
    if (got.kind == ReadOutcome::Kind::bytes && got.count > 0) {
      answer.insert(answer.end(), scratch.begin(), scratch.begin() + got.count);
      last_activity = Clock::now();
    } else if (!answer.empty() && Clock::now() - last_activity > kQuietAfterAnswer) {
      break;
    }
  }
  return answer;
}

}  // namespace

std::optional<DongleInfo> parse_dongle_block(std::span<const std::uint8_t> answer) {
  if (answer.size() < kMinBlockSize || answer[0] != kBlockMarker) return std::nullopt;
  return DongleInfo{serial_text(answer.subspan(kSerialStart, kSerialSize)),
                    mac_text(answer.subspan(kMacStart, kMacSize))};
}

std::optional<DongleInfo> query_dongle_info(const PortOpener& opener, const std::string& path) {
  auto opened = opener.open(path, dongle_info_settings);
  if (!opened.ok()) return std::nullopt;
  SerialPort& port = *opened.value();
  port.set_dtr_rts();  // pseudo-terminals refuse this; harmless
  port.clear_buffers();
  static constexpr std::array<std::uint8_t, 5> kInfoRequest{0x01, 0x00, 0x02, 0x01, 0x01};
  if (!port.write_all(kInfoRequest).ok()) return std::nullopt;
  port.flush();
  const auto answer = collect_answer(port);
  // Leave the line at the wrench's rate for whoever opens it next.
  port.set_baud(wrench_link_settings.baud);
  return parse_dongle_block(answer);
}

}  // namespace tl2
