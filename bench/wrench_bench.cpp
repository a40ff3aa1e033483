// Figures for the wrench link against the simulated wrench:
//   1. an unpaced upload of 65,535 records: stream throughput and events;
//   2. an upload of 2,000 records paced at 3,840 B/s (38400 baud): elapsed
//      time against the time the bytes need on the line;
//   3. one steady-state detect_wrench: exchanges and time.
#include <chrono>
#include <cstdio>

#include "detect.h"
#include "sim_wrench.h"
#include "upload.h"

namespace {

using Clock = std::chrono::steady_clock;
using tl2::test::SimWrench;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct UploadRun {
  double command_s = 0;  // lock, identity, trigger and stream
  double stream_s = 0;   // from the trigger to the last byte
  int events = 0;
  std::size_t records = 0;
  std::string error;
};

UploadRun timed_upload(tl2::AppState& state) {
  UploadRun run;
  Clock::time_point triggered;
  const auto start = Clock::now();
  auto records = tl2::upload_records(state, [&](const tl2::UploadProgress& p) {
    if (run.events++ == 0 && p.received == 0) triggered = Clock::now();
  });
  const auto end = Clock::now();
  run.command_s = std::chrono::duration<double>(end - start).count();
  run.stream_s = std::chrono::duration<double>(end - triggered).count();
  if (records.ok()) run.records = records.value().size();
  else run.error = records.error();
  return run;
}

void unpaced_upload() {
  SimWrench sim({"--count", "65535"});
  tl2::AppState state(tl2::test::backend_listing({sim.path()}));
  const UploadRun run = timed_upload(state);
  const double bytes = 18.0 * 65535;
  std::printf("1. unpaced upload, 65535 records (%.0f bytes): %s\n", bytes,
              run.error.empty() ? "ok" : run.error.c_str());
  std::printf("   stream %.3f s, %.0f B/s = %.1f x 3840 B/s (target >= 100 x); whole command %.3f s\n",
              run.stream_s, bytes / run.stream_s, bytes / run.stream_s / 3840, run.command_s);
  std::printf("   upload-progress events sent: %d (one per read that brought bytes, plus the first)\n", run.events);
}

void paced_upload() {
  SimWrench sim({"--count", "2000", "--pace", "3840"});
  tl2::AppState state(tl2::test::backend_listing({sim.path()}));
  const UploadRun run = timed_upload(state);
  const double line_time = 18.0 * 2000 / 3840;
  std::printf("2. paced upload, 2000 records at 3840 B/s: %s\n", run.error.empty() ? "ok" : run.error.c_str());
  std::printf("   stream %.3f s / %.3f s on the line = %.4f (target <= 1.02); whole command %.3f s = %.4f\n",
              run.stream_s, line_time, run.stream_s / line_time, run.command_s, run.command_s / line_time);
}

void steady_detection() {
  SimWrench sim;
  tl2::AppState state(tl2::test::backend_listing({sim.path()}));
  tl2::detect_wrench(state);  // first detection also reads the dongle block
  const int before = sim.count_logged(" rx ");
  const auto start = Clock::now();
  const tl2::DeviceStatus status = tl2::detect_wrench(state);
  const double elapsed = seconds_since(start);
  std::printf("3. steady-state detect_wrench: connected %s, %d exchanges (%d dongle requests in total), %.3f s\n",
              status.connected ? "true" : "false", sim.count_logged(" rx ") - before,
              sim.count_logged("dongle-request"), elapsed);
}

}  // namespace

int main() {
  unpaced_upload();
  paced_upload();
  steady_detection();
  return 0;
}
