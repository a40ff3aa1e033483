// wrench-sim: a simulated torque wrench with its CH9143 dongle on a
// pseudo-terminal. Prints the terminal's path as its first line of output,
// then answers the wrench's read requests, clock writes and upload trigger,
// and the dongle's information request, until it is terminated.
//
// A pseudo-terminal has no baud rate, so the dongle's 300-baud request is
// recognised by its bytes (01 00 02 01 01) alone.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Goes to standard output with status 0 for --help and to standard error with status 2 for a bad
// option. The defaults named here are repeated in Options, so change both together.
const char* const kUsage = R"(usage: wrench-sim [options]
Identity and content:
  --model N            model code (default 17)
  --range N            rated torque, 0-65535 (default 200)
  --min-percent N      bottom of the range in percent (default 10)
  --count N            number of generated records, 0-65535 (default 48)
  --records FILE       records from FILE instead: hexadecimal bytes, 18 per
                       record, '#' starts a comment; the file sets the count
  --clock "YYYY-MM-DD HH:MM:SS"  initial wrench clock (default: local time
                       minus 97 seconds); it ticks with real time
  --serial TEXT        dongle serial text, at most 20 characters
                       (default TL2-SIM-0001)
  --mac XX:XX:XX:XX:XX:XX  dongle MAC (default 00:1A:2B:3C:4D:5E)
  --ack-byte2 N        value of byte 2 of write acknowledgements (default 6)
Timing:
  --pace BYTES_PER_SEC send replies and the record stream at this rate
                       (3840 models 38400 baud); default unpaced
  --slow-pieces        send replies in three pieces 300 ms apart and the
                       stream in four pieces 1 s apart
Faults:
  --silent             never answer anything
  --no-dongle          do not answer the dongle request
  --bad-crc[=N]        swap the CRC bytes of the first N read replies (all)
  --wrong-echo[=N]     echo a wrong register in the first N read replies (all)
  --wrong-ack-echo     echo a wrong register in write acknowledgements
  --cut-reply N        send only the first N bytes of each read reply
  --mute-clock-reads N ignore the first N read requests of the clock
  --garbage-after-reply N  follow every reply with N stray bytes
  --stop-after N       the record stream stops after N bytes
  --unplug-after N     close the terminal after N bytes of the record stream
Diagnostics:
  --log FILE           log what was received and answered; clock writes are
                       logged as "clock-write <frame> crc-ok|crc-bad"
)";

// Two meanings of -1 meet here. In bad_crc and wrong_echo it means all replies and 0 means none;
// in cut_reply, stop_after and unplug_after it means off, because 0 is a real length there.
struct Options {
  int model = 17;
  int range = 200;
  int min_percent = 10;
  int count = 48;
  // Tells an explicit --count 48 from the default, so that parse_options can refuse it together
  // with --records.
  bool count_given = false;
  std::string records_file;
  std::optional<std::string> clock_text;
  std::string serial = "TL2-SIM-0001";
  std::string mac = "00:1A:2B:3C:4D:5E";
  int ack_byte2 = 6;
  double pace = 0;
  bool slow_pieces = false;
  bool silent = false;
  bool no_dongle = false;
  long bad_crc = 0;  // replies left to spoil; -1 for all
  long wrong_echo = 0;
  bool wrong_ack_echo = false;
  long cut_reply = -1;
  long mute_clock_reads = 0;
  long garbage_after_reply = 0;
  long stop_after = -1;
  long unplug_after = -1;
  std::string log_file;
};

// Also called while the Simulator is being built, before the terminal's path is printed, so a
// program waiting for that path sees the output end instead.
[[noreturn]] void usage_error(const std::string& text) {
  std::cerr << "wrench-sim: " << text << "\n" << kUsage;
  std::exit(2);
}

// Base 0 accepts decimal, 0x hexadecimal and, with a leading zero, octal: 010 is 8. errno must be
// cleared first because strtol sets it on overflow but does not reset it. The check for empty text
// is needed because strtol would give 0 for it with nothing left over.
long number_in(const std::string& text, long low, long high, const std::string& option) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    usage_error(option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // "--bad-crc=3" is split at its first '=', so a value may itself contain that sign.
    std::optional<std::string> inline_value;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // Prefers the text after '=' and otherwise takes the next argument, moving i past it so that
    // the loop does not read it as an option.
    auto value = [&]() -> std::string {
      if (inline_value) return *inline_value;
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    // Looks only at the text after '='. In "--bad-crc --model 17" the next word is an option of
    // its own, so the bare form must not take it and gives -1 for all.
    auto count_or_all = [&]() -> long { return inline_value ? number_in(*inline_value, 1, 1L << 30, arg) : -1; };
    if (arg == "--model") o.model = number_in(value(), 0, 255, arg);
    else if (arg == "--range") o.range = number_in(value(), 0, 65535, arg);
    else if (arg == "--min-percent") o.min_percent = number_in(value(), 0, 255, arg);
    else if (arg == "--count") o.count = number_in(value(), 0, 65535, arg), o.count_given = true;
    else if (arg == "--records") o.records_file = value();
    else if (arg == "--clock") o.clock_text = value();
    else if (arg == "--serial") o.serial = value();
    else if (arg == "--mac") o.mac = value();
    else if (arg == "--ack-byte2") o.ack_byte2 = number_in(value(), 0, 255, arg);
    else if (arg == "--pace") o.pace = number_in(value(), 1, 100000000, arg);
    else if (arg == "--slow-pieces") o.slow_pieces = true;
    else if (arg == "--silent") o.silent = true;
    else if (arg == "--no-dongle") o.no_dongle = true;
    else if (arg == "--bad-crc") o.bad_crc = count_or_all();
    else if (arg == "--wrong-echo") o.wrong_echo = count_or_all();
    else if (arg == "--wrong-ack-echo") o.wrong_ack_echo = true;
    else if (arg == "--cut-reply") o.cut_reply = number_in(value(), 0, 255, arg);
    else if (arg == "--mute-clock-reads") o.mute_clock_reads = number_in(value(), 0, 1L << 30, arg);
    else if (arg == "--garbage-after-reply") o.garbage_after_reply = number_in(value(), 0, 4096, arg);
    else if (arg == "--stop-after") o.stop_after = number_in(value(), 0, 18L * 65535, arg);
    else if (arg == "--unplug-after") o.unplug_after = number_in(value(), 0, 18L * 65535, arg);
    else if (arg == "--log") o.log_file = value();
    else if (arg == "--help" || arg == "-h") std::cout << kUsage, std::exit(0);
    else usage_error("unknown option " + arg);
  }
  // The dongle block has room for exactly 20 serial bytes.
  if (o.serial.size() > 20) usage_error("--serial holds at most 20 characters");
  if (o.count_given && !o.records_file.empty()) usage_error("--records sets the count; leave out --count");
  return o;
}

// Starts from 0xFFFF and shifts right with the reflected polynomial 0xA001. The digits "123456789"
// give 0x4B37, a handy check after a change.
std::uint16_t crc16_modbus(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// Covers all that is in the frame so far, so it must run after the last change to the contents.
// The low byte goes first: 0x149D is sent as 9D 14.
void append_crc(Bytes& frame) {
  const std::uint16_t crc = crc16_modbus(frame.data(), frame.size());
  frame.push_back(crc & 0xFF);
  frame.push_back(crc >> 8);
}

// Puts a space before each byte except the first. Four characters hold " FF" and the ending zero.
// Tests search the log for this form, so keep the upper case and the spacing.
std::string hex(const std::uint8_t* data, std::size_t size) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", data[i]);
    text += pair;
  }
  return text;
}

std::string hex(const Bytes& bytes) { return hex(bytes.data(), bytes.size()); }

// ---- content -------------------------------------------------------------

Bytes records_from_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) usage_error("cannot read " + path);
  Bytes bytes;
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string word;
    while (words >> word) bytes.push_back(static_cast<std::uint8_t>(number_in("0x" + word, 0, 255, path)));
  }
  // Only the total is checked, so a record may run over several lines, and an empty file means
  // zero records. The upper limit is what the two count registers can hold.
  if (bytes.size() % 18 != 0) usage_error(path + " does not hold whole 18-byte records");
  if (bytes.size() / 18 > 65535) usage_error(path + " holds more than 65535 records");
  return bytes;
}

// High byte first, unlike the CRC: 1500 is 0x05DC and becomes 05 DC.
void put16(Bytes& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Plausible tightenings a few minutes apart, cycling through the three modes.
Bytes generated_records(int count) {
  // The content depends on count alone, so a test can rely on the same bytes in each run.
  Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(count) * 18);
  std::tm start{};
  start.tm_year = 125, start.tm_mon = 2, start.tm_mday = 1, start.tm_hour = 8;
  // timegm and gmtime_r work in UTC, so the host's time zone does not change the records.
  const std::time_t base = timegm(&start);
  for (int i = 0; i < count; ++i) {
    const std::time_t when = base + static_cast<std::time_t>(i) * 433;
    std::tm t{};
    gmtime_r(&when, &t);
    const int mode = i % 3;
    const int preset = 1500 + (i % 5) * 100;
    // The offset from the preset runs from -20 to 20. For i = 5 the preset is 1500 and 185 % 41 is
    // 21, so actual is 1501. The mode is 2 and 65 % 50 is 15, so the angle is 890.
    const int actual = preset + (i * 37) % 41 - 20;
    const int actual_angle = 900 + (i * 13) % 50 - 25;
    // Eight single bytes here and five 16-bit values below make up the 18 bytes of a record. The
    // year is stored as years since 2000.
    for (int field : {t.tm_year - 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, mode, 0}) {
      bytes.push_back(static_cast<std::uint8_t>(field));
    }
    put16(bytes, preset);
    put16(bytes, actual);
    put16(bytes, mode == 2 ? 900 : 0);
    put16(bytes, mode == 2 ? actual_angle : 0);
    put16(bytes, mode == 2 ? actual - 50 : 0);
  }
  return bytes;
}

Bytes dongle_block(const Options& o) {
  // The result is 40 bytes: 5 of header, 20 of serial text padded with zeros, 6 of MAC and 9 of
  // filler. This puts the serial at offset 5 and the MAC at offset 25.
  Bytes block{0x81, 0x00, 0x1F, 0x00, 0x00};
  for (std::size_t i = 0; i < 20; ++i) {
    block.push_back(i < o.serial.size() ? static_cast<std::uint8_t>(o.serial[i]) : 0);
  }
  unsigned parts[6];
  if (std::sscanf(o.mac.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &parts[0], &parts[1], &parts[2], &parts[3],
                  &parts[4], &parts[5]) != 6) {
    usage_error("--mac needs six hexadecimal pairs joined by ':'");
  }
  for (int i = 5; i >= 0; --i) block.push_back(static_cast<std::uint8_t>(parts[i]));  // stored reversed
  block.insert(block.end(), 9, 0x00);  // the real block carries more than is used
  return block;
}

// ---- the wrench's clock ----------------------------------------------------

// Held as the six register bytes last written and when; a valid date ticks.
class WrenchClock {
 public:
  // The bytes are kept together with the moment they were set. That moment comes from the steady
  // clock, so a change of the host's time does not move the simulated one.
  explicit WrenchClock(std::array<std::uint8_t, 6> bytes) : bytes_(bytes), set_at_(Clock::now()) {}

  void set(std::array<std::uint8_t, 6> bytes) {
    bytes_ = bytes;
    set_at_ = Clock::now();
  }

  std::array<std::uint8_t, 6> now() const {
    std::tm t{};
    t.tm_sec = bytes_[0], t.tm_min = bytes_[1], t.tm_hour = bytes_[2];
    t.tm_mday = bytes_[3], t.tm_mon = bytes_[4] - 1, t.tm_year = bytes_[5] + 100;
    // timegm rewrites its argument into a real date, so a field that changes was out of range.
    // February 30 comes back as March 2, differs in day and month, and is therefore not ticked.
    // The year needs no check of its own, as a month that overflows already shows in tm_mon.
    std::tm check = t;
    const std::time_t at = timegm(&check);
    const bool valid = check.tm_sec == t.tm_sec && check.tm_min == t.tm_min && check.tm_hour == t.tm_hour &&
                       check.tm_mday == t.tm_mday && check.tm_mon == t.tm_mon;
    if (!valid) return bytes_;  // an impossible date stands still, as written
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - set_at_).count();
    return from_time(at + elapsed);
  }

  // Gives the register order: second, minute, hour, day, month counted from 1, and the year
  // without its century.
  static std::array<std::uint8_t, 6> from_time(std::time_t at) {
    std::tm t{};
    gmtime_r(&at, &t);
    return {static_cast<std::uint8_t>(t.tm_sec),  static_cast<std::uint8_t>(t.tm_min),
            static_cast<std::uint8_t>(t.tm_hour), static_cast<std::uint8_t>(t.tm_mday),
            static_cast<std::uint8_t>(t.tm_mon + 1), static_cast<std::uint8_t>((t.tm_year + 1900) % 100)};
  }

 private:
  std::array<std::uint8_t, 6> bytes_;
  Clock::time_point set_at_;
};

// Both ways treat the wall-clock fields as if they were UTC, which from_time undoes, so the fields
// come out as written in any time zone. Going through seconds also makes the subtraction borrow
// correctly: 12:01:00 becomes 11:59:23.
std::array<std::uint8_t, 6> initial_clock(const Options& o) {
  if (o.clock_text) {
    std::tm t{};
    if (!strptime(o.clock_text->c_str(), "%Y-%m-%d %H:%M:%S", &t)) {
      usage_error("--clock needs \"YYYY-MM-DD HH:MM:SS\"");
    }
    return WrenchClock::from_time(timegm(&t));
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return WrenchClock::from_time(timegm(&local) - 97);  // a wrench that runs a little late
}

// ---- the simulated wrench ---------------------------------------------------

class Simulator {
 public:
  // Members are initialised in the order they are declared. o_ comes first because the records and
  // the clock are made from it, and the parameter has been moved from by then.
  Simulator(Options options, int master, int slave)
      : o_(std::move(options)),
        master_(master),
        slave_(slave),
        records_(o_.records_file.empty() ? generated_records(o_.count) : records_from_file(o_.records_file)),
        clock_(initial_clock(o_)),
        started_(Clock::now()) {
    if (!o_.log_file.empty()) {
      log_ = std::fopen(o_.log_file.c_str(), "w");
      if (!log_) usage_error("cannot write " + o_.log_file);
    }
    // Each register holds one byte, and wider values take two with the high byte first: a range of
    // 340 puts 01 in 0x21 and 54 in 0x22. Registers 0x00 to 0x05 belong to the clock and are
    // filled in when a read arrives.
    regs_[0x23] = static_cast<std::uint8_t>(o_.model);
    regs_[0x21] = static_cast<std::uint8_t>(o_.range >> 8);
    regs_[0x22] = static_cast<std::uint8_t>(o_.range);
    regs_[0x20] = static_cast<std::uint8_t>(o_.min_percent);
    // Taken from the records themselves, so the registers agree with the full stream whether it
    // was generated or read from a file.
    const std::size_t count = records_.size() / 18;
    regs_[0x24] = static_cast<std::uint8_t>(count >> 8);
    regs_[0x25] = static_cast<std::uint8_t>(count);
  }

  [[noreturn]] void run() {
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      // An unfinished frame that sees no more bytes is stale: drop it.
      const int ready = poll(&p, 1, pending_.empty() ? -1 : 50);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        log("dropped", "incomplete " + hex(pending_));
        pending_.clear();
        continue;
      }
      std::uint8_t buffer[512];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) {
        // Nobody can have the terminal open while we hold the slave side;
        // an error here means the terminal itself is gone.
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        log("exit", "terminal closed");
        std::exit(0);
      }
      // Appended, because a frame may arrive in several pieces and one read may bring several
      // frames.
      pending_.insert(pending_.end(), buffer, buffer + got);
      handle_pending();
    }
  }

 private:
  // Flushed line by line because tests read the file while this process runs, and it usually ends
  // by a signal that would lose buffered text. Tests match pieces such as " rx 03 ", so the spaces
  // around the first word matter.
  void log(const char* what, const std::string& detail) {
    if (!log_) return;
    const double at = std::chrono::duration<double>(Clock::now() - started_).count();
    std::fprintf(log_, "%9.3f %s %s\n", at, what, detail.c_str());
    std::fflush(log_);
  }

  // Consumes every complete frame at the front of pending_.
  void handle_pending() {
    while (!pending_.empty()) {
      const std::size_t used = handle_frame();
      if (used == 0) return;  // wait for the rest of the frame
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(used));
    }
  }

  // Returns how many bytes at the front of pending_ are dealt with, or 0 if the frame is not
  // complete. The caller removes them, so pending_ must not be changed here. The first byte
  // selects the kind of frame.
  std::size_t handle_frame() {
    const Bytes& p = pending_;
    if (p[0] == 0x03) {
      if (p.size() < 3) return 0;
      // A read request is three bytes long and has no CRC. It is logged even when --silent holds
      // back the answer, which lets a test count the retries.
      log("rx", hex(p.data(), 3));
      if (!o_.silent) answer_read(p[1], p[2]);
      return 3;
    }
    if (p[0] == 0x06) {
      if (p.size() < 4) return 0;
      // Must be tested before the general write. Taken as a write of one byte it would be 6 bytes
      // long, and the code would wait for a CRC that the trigger does not have.
      if (p[1] == 0x1D && p[2] == 0x01 && p[3] == 0x01) {
        log("rx", "upload-trigger " + hex(p.data(), 4));
        if (!o_.silent) send_stream();
        return 4;
      }
      // Three header bytes, the payload and two CRC bytes: a clock write with 6 bytes of data is
      // 11 long.
      const std::size_t size = std::size_t{p[2]} + 5;
      if (p.size() < size) return 0;
      answer_write(Bytes(p.begin(), p.begin() + static_cast<long>(size)));
      return size;
    }
    if (p[0] == 0x01) {
      static const Bytes kRequest{0x01, 0x00, 0x02, 0x01, 0x01};
      // Compares only what has arrived. After 01 00 it waits for more, while 01 05 cannot become
      // the request and falls through to the lines below.
      const std::size_t known = std::min(p.size(), kRequest.size());
      if (std::equal(p.begin(), p.begin() + static_cast<long>(known), kRequest.begin())) {
        if (p.size() < kRequest.size()) return 0;
        log("rx", "dongle-request " + hex(kRequest));
        if (!o_.silent && !o_.no_dongle) send(dongle_block(o_), "dongle-block");
        return kRequest.size();
      }
    }
    // Dropping a single byte lets the next pass look for a known first byte right behind it.
    log("rx", "ignored " + hex(p.data(), 1));
    return 1;
  }

  // Spends one use of a limited fault and says whether it applies. 1 gives true once and then
  // false; a negative budget is not counted down and applies each time.
  static bool take_one(long& budget) {
    if (budget == 0) return false;
    if (budget > 0) --budget;
    return true;
  }

  void answer_read(std::uint8_t reg, std::uint8_t count) {
    // Matches only reads that start at register 0x00, so other reads neither get muted nor use up
    // the count.
    if (reg == 0x00 && o_.mute_clock_reads > 0) {
      --o_.mute_clock_reads;
      log("mute", "clock read ignored");
      return;
    }
    // The clock registers are refreshed before the reply is built, so a read gets the time at that
    // moment.
    const auto clock = clock_.now();
    std::copy(clock.begin(), clock.end(), regs_.begin());
    Bytes reply{0x03, reg, count};
    // The address wraps: two bytes from 0xFF are registers 0xFF and 0x00.
    for (int i = 0; i < count; ++i) reply.push_back(regs_[(reg + i) & 0xFF]);
    // The order of the faults matters. The wrong echo (0x24 becomes 0x25) is put in before the
    // CRC, so the CRC matches and the host can object only to the register. The swap needs the
    // finished CRC, and the cut comes last so that it counts bytes of the whole reply.
    if (take_one(o_.wrong_echo)) reply[1] ^= 0x01;
    append_crc(reply);
    if (take_one(o_.bad_crc)) std::swap(reply[reply.size() - 2], reply[reply.size() - 1]);
    if (o_.cut_reply >= 0 && static_cast<std::size_t>(o_.cut_reply) < reply.size()) reply.resize(o_.cut_reply);
    send_reply(reply);
  }

  // The frame must be complete, CRC included, which handle_frame sees to. It is logged before it
  // is judged, so a damaged write can still be found in the log.
  void answer_write(const Bytes& frame) {
    const std::uint16_t crc = crc16_modbus(frame.data(), frame.size() - 2);
    const bool crc_ok = frame[frame.size() - 2] == (crc & 0xFF) && frame.back() == (crc >> 8);
    const std::uint8_t reg = frame[1];
    if (reg == 0x00) log("clock-write", hex(frame) + (crc_ok ? " crc-ok" : " crc-bad"));
    else log("rx", "write " + hex(frame) + (crc_ok ? " crc-ok" : " crc-bad"));
    if (o_.silent || !crc_ok) return;  // a damaged frame is ignored, not acknowledged
    // Only a full six-byte write to register 0 changes anything. Other writes with a good CRC are
    // acknowledged, but their data is not stored.
    if (reg == 0x00 && frame[2] == 6) {
      std::array<std::uint8_t, 6> bytes;
      std::copy_n(frame.begin() + 3, 6, bytes.begin());
      clock_.set(bytes);
    }
    // Five bytes with the CRC. A wrong echo is put in before the CRC is added, so the CRC still
    // matches.
    Bytes ack{0x06, static_cast<std::uint8_t>(o_.wrong_ack_echo ? reg ^ 0x01 : reg),
              static_cast<std::uint8_t>(o_.ack_byte2)};
    append_crc(ack);
    send_reply(ack);
  }

  // Used for read replies and write acknowledgements. The stray bytes come after the CRC, and also
  // after a reply that was cut short. The dongle block and the record stream do not pass through
  // here.
  void send_reply(Bytes reply) {
    reply.insert(reply.end(), o_.garbage_after_reply, 0xA5);
    if (!o_.slow_pieces) return send(reply, "reply");
    send_in_pieces(reply, 3, std::chrono::milliseconds(300), "reply-piece");
  }

  void send_stream() {
    // A copy, so a shortened stream leaves records_ whole for the next upload.
    Bytes stream = records_;
    if (o_.stop_after >= 0 && static_cast<std::size_t>(o_.stop_after) < stream.size()) {
      stream.resize(o_.stop_after);
    }
    // Compared with the stream as already shortened, so it has no effect if --stop-after ends the
    // stream at or before this point.
    if (o_.unplug_after >= 0 && static_cast<std::size_t>(o_.unplug_after) < stream.size()) {
      Bytes head(stream.begin(), stream.begin() + o_.unplug_after);
      send(head, "stream");
      log("unplug", "after " + std::to_string(head.size()) + " bytes");
      // Both ends must go: the slave end held here would otherwise keep the terminal in use after
      // the master is closed.
      close(master_);
      close(slave_);
      std::exit(0);
    }
    if (o_.slow_pieces) return send_in_pieces(stream, 4, std::chrono::milliseconds(1000), "stream-piece");
    send(stream, "stream");
  }

  void send_in_pieces(const Bytes& bytes, std::size_t pieces, Clock::duration gap, const char* what) {
    // Rounded up, so there are at most the given number of pieces: 7 bytes in three pieces go as
    // 3, 3 and 1, but 4 bytes go as 2 and 2. No bytes means no piece. Requests that arrive during
    // the gaps wait until the last piece is out.
    const std::size_t size = (bytes.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
      if (at > 0) std::this_thread::sleep_for(gap);
      send(Bytes(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + size)), what);
    }
  }

  // Writes everything, paced if asked; gives up if the host stops reading.
  void send(const Bytes& bytes, const char* what) {
    log("tx", std::string(what) + " " + (bytes.size() <= 64 ? hex(bytes) : std::to_string(bytes.size()) + " bytes"));
    // A slot is about 5 ms of data, 19 bytes at 3840 per second, and at least one byte. Without a
    // pace the whole buffer is one slot.
    const std::size_t slot = o_.pace > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(o_.pace / 200)) : bytes.size();
    const auto start = Clock::now();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      if (o_.pace > 0) {
        // The wait is reckoned from the start and the total sent, so small delays do not add up:
        // at 3840 per second, byte 384 is due after 100 ms.
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(sent / o_.pace)));
      }
      const std::size_t chunk = std::min(slot, bytes.size() - sent);
      if (!write_all(bytes.data() + sent, chunk)) {
        log("tx", "host stopped reading after " + std::to_string(sent) + " bytes");
        return;
      }
      sent += chunk;
    }
  }

  // The master end does not block, so a write may take only part of the data or none. When the
  // terminal is full this waits up to 5 seconds for room, and returns false if none appears or the
  // write fails for another reason.
  bool write_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = write(master_, data, size);
      if (n > 0) {
        data += n, size -= static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd p{master_, POLLOUT, 0};
      if (poll(&p, 1, 5000) == 0) return false;
    }
    return true;
  }

  // Not constant while running: the budgets for limited faults are counted down in here.
  Options o_;
  int master_;
  // Held open so that the terminal outlives a host that closes its port and opens it again.
  int slave_;
  Bytes records_;
  WrenchClock clock_;
  std::array<std::uint8_t, 256> regs_{};
  // Bytes received but not yet consumed, starting at a frame boundary or at a byte still to be
  // skipped.
  Bytes pending_;
  std::FILE* log_ = nullptr;
  Clock::time_point started_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  // Writing to a closed pipe then returns an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  int master = -1;
  int slave = -1;
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("wrench-sim: openpty");
    return 1;
  }
  // Raw from the start: no echo or line editing before the host sets it.
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  // write_all depends on this: a blocking write would hang when the host stops reading, and its
  // 5-second limit would not apply.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  // Built before the path is printed, because it may still exit over a bad records file, clock or
  // log path. The printed line thus tells the reader that the simulator is ready.
  Simulator simulator(std::move(options), master, slave);
  std::printf("%s\n", name);
  // Output to a pipe is buffered and run() does not return, so without the flush the reader would
  // wait for the path in vain.
  std::fflush(stdout);
  simulator.run();
}
