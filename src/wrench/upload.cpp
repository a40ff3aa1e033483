#include "upload.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "port_search.h"
#include "protocol.h"

namespace tl2 {
namespace {

constexpr std::size_t kRecordSize = std::tuple_size_v<RawRecord>;
// The stream may pause between bytes while the wrench reads its memory.
constexpr auto kStreamInactivityLimit = std::chrono::milliseconds(2500);
constexpr std::array<std::uint8_t, 4> kUploadTrigger{0x06, 0x1D, 0x01, 0x01};

std::vector<RawRecord> cut_records(const Bytes& stream) {
  std::vector<RawRecord> records(stream.size() / kRecordSize);
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::copy_n(stream.begin() + i * kRecordSize, kRecordSize, records[i].begin());
  }
  return records;
}

Result<std::vector<RawRecord>> receive_records(AppState& state, SerialPort& port, int count,
                                               const ProgressSink& progress) {
  drain_input(port);
  if (state.upload_cancelled()) return Result<std::vector<RawRecord>>::fail(kUploadCancelledText);
  auto written = port.write_all(kUploadTrigger);
  if (!written.ok()) return Result<std::vector<RawRecord>>::fail(write_error_text(written.error()));
  port.flush();

  progress(UploadProgress{0, count});
  const std::size_t expected = static_cast<std::size_t>(count) * kRecordSize;
  auto stream = receive_exactly(
      port, expected, kStreamInactivityLimit,
      [&](std::size_t received) { progress(UploadProgress{static_cast<int>(received / kRecordSize), count}); },
      [&] { return state.upload_cancelled(); });
  if (stream.ok()) return cut_records(stream.value());
  if (stream.error() != kStoppedText) return Result<std::vector<RawRecord>>::fail(stream.error());
  // Cancelled. The wrench cannot be told to stop and goes on sending: take
  // in and drop the rest of its stream (until it ends or falls silent), so
  // that the next exchange on the link meets a quiet line.
  receive_exactly(port, expected, kStreamInactivityLimit);
  return Result<std::vector<RawRecord>>::fail(kUploadCancelledText);
}

}  // namespace

Result<std::vector<RawRecord>> upload_records(AppState& state, const ProgressSink& progress) {
  state.begin_upload();
  struct Ended {
    AppState& state;
    ~Ended() { state.end_upload(); }
  } ended{state};
  auto link = state.take_link();
  if (!link.ok()) return Result<std::vector<RawRecord>>::fail(link.error());
  auto found = open_wrench(link.value());
  if (!found.ok()) return Result<std::vector<RawRecord>>::fail(found.error());
  const int count = found.value().info.count;
  if (count == 0) return std::vector<RawRecord>{};
  return receive_records(state, *found.value().port, count, progress);
}

}  // namespace tl2
