// Which ports are tried, in what order, and what a failed search says; the
// dongle's information block.
#include <gtest/gtest.h>

#include "dongle.h"
#include "port_search.h"
#include "posix_serial_port.h"
#include "protocol.h"
#include "sim_wrench.h"

namespace tl2::test {
namespace {

// Leaving out product describes a port that can be matched by its ids alone.
PortInfo usb(std::string path, std::uint16_t vid, std::uint16_t pid, std::optional<std::string> product = {}) {
  return PortInfo{std::move(path), true, vid, pid, std::move(product)};
}

PortInfo not_usb(std::string path) { return PortInfo{std::move(path), false, 0, 0, {}}; }

// The expected order is the remembered port, then ports whose product name contains CH9143, then
// 1A86:55D6, then other ports of vendor 1A86. The product id alone does not count: 0403:55D6 is
// dropped.
TEST(CandidatePorts, FollowTheOrderingRules) {
  struct Case {
    const char* name;
    std::vector<PortInfo> listing;
    std::optional<std::string> last_port;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"macos dial-in twin dropped, call-out kept",
       {usb("/dev/tty.usbserial-1", 0x1A86, 0x55D6), usb("/dev/cu.usbserial-1", 0x1A86, 0x55D6)},
       {},
       {"/dev/cu.usbserial-1"}},
      {"linux tty path kept", {usb("/dev/ttyUSB0", 0x1A86, 0x55D6)}, {}, {"/dev/ttyUSB0"}},
      {"product name matched in any case, before plain vendor ports",
       {usb("/dev/cu.vendor", 0x1A86, 0x7523, "USB Serial"), usb("/dev/cu.named", 0x1A86, 0x1234, "usb ch9143 x"),
        usb("/dev/cu.ids", 0x1A86, 0x55D6)},
       {},
       {"/dev/cu.named", "/dev/cu.ids", "/dev/cu.vendor"}},
      {"other vendors and non-USB ports dropped",
       {usb("/dev/cu.ftdi", 0x0403, 0x6001, "FT232R"), not_usb("/dev/ttyS0"), usb("/dev/cu.other", 0x0403, 0x55D6)},
       {},
       {}},
      {"CH9143 name counts for any vendor", {usb("/dev/cu.x", 0x0403, 0x0001, "CH9143 clone")}, {}, {"/dev/cu.x"}},
      {"remembered port moved to the front",
       {usb("/dev/cu.a", 0x1A86, 0x55D6), usb("/dev/cu.b", 0x1A86, 0x55D6)},
       "/dev/cu.b",
       {"/dev/cu.b", "/dev/cu.a"}},
      {"remembered port tried even when not listed",
       {usb("/dev/cu.a", 0x1A86, 0x55D6)},
       "/dev/cu.gone",
       {"/dev/cu.gone", "/dev/cu.a"}},
      {"nothing listed, nothing remembered", {}, {}, {}},
  };
  // The rows share this line, so the name tells which one failed. EXPECT lets the remaining rows
  // run.
  for (const Case& c : cases) EXPECT_EQ(candidate_ports(c.listing, c.last_port), c.expected) << c.name;
}

// The listed paths are presented as CH9143 dongles, so each of them is a candidate whether or not
// it exists.
struct SearchFailure {
  const char* name;
  std::vector<std::string> listed;
  std::optional<std::string> last_port;
  std::string expected_error;
};

// The errors come from real system calls. A missing path fails to open, while /dev/null opens but
// refuses terminal calls, which gives the ioctl text. With two failures the text of the later one
// is reported.
TEST(OpenWrench, SaysWhyNoWrenchWasFound) {
  const SearchFailure cases[] = {
      {"no ports", {}, {}, "No CH9143 USB dongle found"},
      {"remembered port gone", {}, "/dev/tl2-gone", "Cannot open /dev/tl2-gone: No such file or directory"},
      {"last of two failures wins",
       {"/dev/tl2-first", "/dev/null"},
       {},
       "Cannot open /dev/null: Inappropriate ioctl for device"},
  };
  for (const SearchFailure& c : cases) {
    AppState state(backend_listing(c.listed));
    auto link = state.take_link();
    ASSERT_TRUE(link.ok());
    // last_port() gives access to the remembered port itself, so this assignment is what the
    // search sees and what the last check reads back.
    link.value().last_port() = c.last_port;
    auto found = open_wrench(link.value());
    ASSERT_FALSE(found.ok()) << c.name;
    EXPECT_EQ(found.error(), c.expected_error) << c.name;
    EXPECT_EQ(link.value().last_port(), c.last_port) << c.name << ": a failed search keeps the old port";
  }
}

// The first listed path does not exist, so the search has to go on to the simulator after a
// failure. The values 340 and 1234 need two registers each, which also checks that the high byte
// comes first.
TEST(OpenWrench, IdentifiesTheWrenchAndRemembersItsPort) {
  SimWrench sim({"--model", "12", "--range", "340", "--min-percent", "20", "--count", "1234"});
  AppState state(backend_listing({"/dev/tl2-missing", sim.path()}));
  auto link = state.take_link();
  ASSERT_TRUE(link.ok());
  auto found = open_wrench(link.value());
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found.value().path, sim.path());
  EXPECT_EQ(found.value().info, (WrenchInfo{12, 340, 20, 1234}));
  EXPECT_EQ(link.value().last_port(), sim.path());
  // The identity is read in this order, one request each.
  std::vector<std::string> requests;
  // A log line looks like "0.012 rx 03 23 01". The match starts at the space before rx, so
  // skipping four characters leaves "03 23 01": the read code, the register and the byte count.
  for (const auto& line : sim.log_lines()) {
    if (auto at = line.find(" rx 03 "); at != std::string::npos) requests.push_back(line.substr(at + 4));
  }
  EXPECT_EQ(requests, (std::vector<std::string>{"03 23 01", "03 21 02", "03 20 01", "03 24 02"}));
}

// Builds a zeroed block with the marker in byte 0 and the MAC in bytes 25 to 30, last pair first,
// so it reads 00:1A:2B:3C:4D:5E. The bound on i cuts the MAC in shorter blocks: 31 bytes is the
// smallest size that holds all of it.
Bytes block(std::size_t size, std::uint8_t marker = 0x81) {
  Bytes bytes(size, 0);
  if (size > 0) bytes[0] = marker;
  const std::uint8_t mac[] = {0x5E, 0x4D, 0x3C, 0x2B, 0x1A, 0x00};
  for (std::size_t i = 0; i < 6 && 25 + i < size; ++i) bytes[25 + i] = mac[i];
  return bytes;
}

// Overwrites from offset 5 and does not grow the block, so the block must have at least 5 bytes
// more than the serial. Twenty serial bytes fill offsets 5 to 24 and end right before the MAC.
Bytes with_serial(Bytes bytes, Bytes serial) {
  std::copy(serial.begin(), serial.end(), bytes.begin() + 5);
  return bytes;
}

TEST(DongleBlock, IsParsedOnlyWhenCompleteAndMarked) {
  struct Case {
    const char* name;
    Bytes answer;
    std::optional<DongleInfo> expected;
  };
  // Two spaces, "AB12", a control byte, "CD", a zero and "E". The spaces and the control byte go,
  // and the zero ends the text before the E, which leaves "AB12CD".
  const Bytes serial_ab12cd{0x20, 0x20, 0x41, 0x42, 0x31, 0x32, 0x01, 0x43, 0x44, 0x00, 0x45};
  const Case cases[] = {
      {"31 bytes", with_serial(block(31), {'S', 'N', '1'}), DongleInfo{"SN1", "00:1A:2B:3C:4D:5E"}},
      {"30 bytes", with_serial(block(30), {'S', 'N', '1'}), std::nullopt},
      {"marker 0x80", with_serial(block(31, 0x80), {'S', 'N', '1'}), std::nullopt},
      {"nothing", {}, std::nullopt},
      {"control byte dropped, spaces trimmed, zero ends", with_serial(block(40), serial_ab12cd),
       DongleInfo{"AB12CD", "00:1A:2B:3C:4D:5E"}},
      {"zero at offset 5 gives an empty serial", block(31), DongleInfo{"", "00:1A:2B:3C:4D:5E"}},
      {"20 serial bytes without a zero", with_serial(block(31), Bytes(20, 'Z')),
       DongleInfo{std::string(20, 'Z'), "00:1A:2B:3C:4D:5E"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_dongle_block(c.answer), c.expected) << c.name;
}

// The simulator pads the serial with zeros to 20 bytes and sends the MAC reversed, so both must
// come back exactly as given in the options.
TEST(DongleBlock, IsReadFromTheDongleAt300Baud) {
  SimWrench sim({"--serial", "TL-0042", "--mac", "A0:B1:C2:D3:E4:F5"});
  EXPECT_EQ(query_dongle_info(PosixPortOpener(), sim.path()), (DongleInfo{"TL-0042", "A0:B1:C2:D3:E4:F5"}));
}

}  // namespace
}  // namespace tl2::test
