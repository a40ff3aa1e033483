// Read and write exchanges against the simulated wrench, with real timing.
#include <gtest/gtest.h>

#include "clock.h"
#include "protocol.h"
#include "sim_wrench.h"

namespace tl2::test {
namespace {

// tm_year counts from 1900 and tm_mon from 0, so 125 and 2 mean March 2025. The frame is 06,
// register 00, length 06, then second 05, minute 1E (30), hour 0E (14), day 07, month 03, year 19
// (25), and the CRC 0x149D with its low byte first.
TEST(Frames, ClockSetAt20250307_143005IsTheDocumentedFrame) {
  std::tm local{};
  local.tm_year = 125, local.tm_mon = 2, local.tm_mday = 7;
  local.tm_hour = 14, local.tm_min = 30, local.tm_sec = 5;
  const Bytes frame = build_write_frame(reg::clock, clock_bytes_from_local(local));
  EXPECT_EQ(frame, (Bytes{0x06, 0x00, 0x06, 0x05, 0x1E, 0x0E, 0x07, 0x03, 0x19, 0x9D, 0x14}));
}

// The year is the last of the six clock bytes. tm_year is 201 here, which would fit in a byte, so
// the expected 1 shows that the remainder is really taken.
TEST(Frames, LocalYearIsWrittenModulo100) {
  std::tm local{};
  local.tm_year = 2101 - 1900, local.tm_mon = 0, local.tm_mday = 1;
  EXPECT_EQ(clock_bytes_from_local(local)[5], 1);
}

// Reading reverses the byte order and adds 2000 to the year byte without any range check, so 150
// gives 2150 and a wrong date set in the wrench stays visible.
TEST(Frames, ClockBytesAreReadAsTheyCome) {
  struct Case {
    std::array<std::uint8_t, 6> bytes;
    ClockArray expected;
  };
  const Case cases[] = {
      {{0x05, 0x1E, 0x0E, 0x07, 0x03, 0x19}, {2025, 3, 7, 14, 30, 5}},
      {{0, 0, 0, 1, 13, 25}, {2025, 13, 1, 0, 0, 0}},  // month 13 passes unchanged
      {{59, 59, 23, 31, 12, 150}, {2150, 12, 31, 23, 59, 59}},
  };
  for (const Case& c : cases) EXPECT_EQ(clock_array_from_bytes(c.bytes), c.expected);
}

// One row of the read table. An empty expected_error marks a read that must succeed, and
// requests_sent includes the retry.
struct ReadCase {
  const char* name;
  std::vector<std::string> sim_options;
  std::uint8_t reg;
  std::uint8_t count;
  Bytes expected_data;         // when the read succeeds
  std::string expected_error;  // when it fails
  int requests_sent;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadExchange : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadExchange, AnswersAsTheWrenchBehaves) {
  const ReadCase& c = GetParam();
  SimWrench sim(c.sim_options);
  auto port = open_link(sim);
  auto result = read_regs(*port, c.reg, c.count);
  if (c.expected_error.empty()) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), c.expected_data);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected_error);
  }
  // The simulator logs and flushes a request before answering it, so the count is complete once
  // read_regs returns. Two means one retry.
  EXPECT_EQ(sim.count_logged(" rx 03 "), c.requests_sent);
}

// A full reply is three header bytes, the data and two CRC bytes, which gives the 6 and 7 in the
// timeout texts. With --bad-crc=1 only the first reply is spoiled, so the second attempt succeeds.
INSTANTIATE_TEST_SUITE_P(
    Wrench, ReadExchange,
    ::testing::Values(
        ReadCase{"reply_in_three_pieces", {"--slow-pieces", "--range", "1000"}, 0x21, 2, {0x03, 0xE8}, "", 1},
        ReadCase{"silent_wrench", {"--silent"}, 0x23, 1, {}, "Timed out (0 of 6 bytes)", 2},
        ReadCase{"reply_stops_after_4_of_7", {"--cut-reply", "4"}, 0x21, 2, {}, "Timed out (4 of 7 bytes)", 2},
        ReadCase{"crc_swapped_once", {"--bad-crc=1", "--model", "17"}, 0x23, 1, {17}, "", 2},
        ReadCase{"crc_always_swapped", {"--bad-crc"}, 0x23, 1, {}, "Bad reply for reg 0x23", 2},
        ReadCase{"register_echo_wrong", {"--wrong-echo"}, 0x24, 2, {}, "Bad reply for reg 0x24", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The first read must stop at the end of its own reply, and the nine stray bytes must not be taken
// for the start of the second one.
TEST(ReadExchange, BytesAfterAReplyAreLeftForTheNextDrain) {
  SimWrench sim({"--garbage-after-reply", "9", "--model", "17", "--min-percent", "12"});
  auto port = open_link(sim);
  auto model = read_regs(*port, reg::model, 1);
  auto min_percent = read_regs(*port, reg::min_percent, 1);
  ASSERT_TRUE(model.ok()) << model.error();
  ASSERT_TRUE(min_percent.ok()) << min_percent.error();
  EXPECT_EQ(model.value(), Bytes{17});
  EXPECT_EQ(min_percent.value(), Bytes{12});
  EXPECT_EQ(sim.count_logged(" rx 03 "), 2);  // no retry was needed
}

// A port whose every write fails, as on a dongle pulled out between exchanges.
class WriteFailsPort final : public SerialPort {
 public:
  // Counts attempts, so a hidden retry would show.
  int writes = 0;
  ReadOutcome read(std::span<std::uint8_t>) override { return ReadOutcome::time_out(); }
  Result<Done> write_all(std::span<const std::uint8_t>) override {
    ++writes;
    return Result<Done>::fail("No such device");
  }
  Result<Done> flush() override { return Done{}; }
  Result<Done> clear_buffers() override { return Done{}; }
  Result<Done> set_dtr_rts() override { return Done{}; }
  Result<Done> set_baud(unsigned) override { return Done{}; }
};

// Timeouts and bad replies are retried once, but a failed write is not. The port supplies only the
// reason; the code above it adds the prefix.
TEST(WriteFailure, IsReportedAtOnceWithoutASecondAttempt) {
  WriteFailsPort port;
  auto read = read_regs(port, reg::model, 1);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Serial write error: No such device");
  EXPECT_EQ(port.writes, 1);

  // The same port is used again, so its counter goes on from 1 to 2.
  const std::uint8_t clock[6] = {};
  auto written = write_regs(port, reg::clock, clock);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Serial write error: No such device");
  EXPECT_EQ(port.writes, 2);
}

}  // namespace
}  // namespace tl2::test
