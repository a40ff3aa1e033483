// The real port listing (libserialport reading /sys) and the real device
// path, in a private mount namespace made by scripts/sim-run: the simulated
// dongle must be listed as USB 1a86:55d6 and detected on /dev/ttyUSB0.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Whether this process may make a mount namespace; the reason when not.
std::string namespace_unavailable() {
  if (geteuid() != 0) return "not root: mount namespaces need root";
  const pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "unshare(CLONE_NEWNS) is not permitted here";
  return "";
}

std::string run_and_capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  return output;
}

TEST(SystemListing, SimulatedDongleIsListedAsUsbAndDetected) {
  if (const auto reason = namespace_unavailable(); !reason.empty()) {
    std::printf("skipped: %s\n", reason.c_str());
    GTEST_SKIP() << reason;
  }
  const std::string output = run_and_capture(std::string("WRENCH_SIM=") + WRENCH_SIM_PATH + " " + SIM_RUN_PATH +
                                             " --serial SIM-7 -- " + WRENCH_PROBE_PATH + " 2>&1");
  const auto line_end = output.find('\n');
  ASSERT_NE(line_end, std::string::npos) << output;
  EXPECT_EQ(output.substr(0, line_end), "/dev/ttyUSB0 usb 1a86:55d6 USB Single Serial CH9143");
  const auto status = nlohmann::json::parse(output.substr(line_end + 1), nullptr, false);
  ASSERT_FALSE(status.is_discarded()) << output;
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["port"], "/dev/ttyUSB0");
  EXPECT_EQ(status["serial"], "SIM-7");
}

}  // namespace
