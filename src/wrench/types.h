#pragma once
// What the wrench commands answer, each with its JSON form next to it. The
// conversions build objects key by key in the order the page documents, so
// an order-keeping JSON type (nlohmann::ordered_json) shows that order.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tl2 {

// The wrench's identity registers.
struct WrenchInfo {
  std::uint8_t model = 0;
  std::uint16_t range = 0;
  std::uint8_t min_percent = 0;
  std::uint16_t count = 0;
  bool operator==(const WrenchInfo&) const = default;
};

// The dongle's information block: its serial text and MAC address.
struct DongleInfo {
  std::string serial;
  std::string mac;  // six upper-case hexadecimal pairs joined by ':'
  bool operator==(const DongleInfo&) const = default;
};

// Why a dongle that is plugged in cannot be used; what the user can do
// differs: get access to the device, close the program that holds it, or
// check the wrench.
struct Unreachable {
  enum class Kind { permission, busy, no_answer, other } kind = Kind::other;
  std::string text;  // the link's own error text
  bool operator==(const Unreachable&) const = default;
};

// What detect_wrench answers; disconnected unless `port` and `info` are set.
struct DeviceStatus {
  bool connected = false;
  std::optional<std::string> port;
  std::optional<WrenchInfo> info;
  std::optional<DongleInfo> dongle;  // serial and mac, both or neither
  std::optional<Unreachable> reason;  // set only while a listed dongle cannot be used
  bool operator==(const DeviceStatus&) const = default;
};

// [year, month, day, hour, minute, second] as the wrench's clock holds it.
using ClockArray = std::array<int, 6>;

struct SyncResult {
  std::optional<ClockArray> before;
  std::optional<ClockArray> after;
};

struct UploadProgress {
  int received = 0;  // whole records so far
  int total = 0;
};

using RawRecord = std::array<std::uint8_t, 18>;

template <class JsonT>
void to_json(JsonT& j, const WrenchInfo& w) {
  j = JsonT::object();
  j["model"] = w.model;
  j["range"] = w.range;
  j["minPercent"] = w.min_percent;
  j["count"] = w.count;
}

inline const char* kind_name(Unreachable::Kind kind) {
  switch (kind) {
    case Unreachable::Kind::permission: return "permission";
    case Unreachable::Kind::busy: return "busy";
    case Unreachable::Kind::no_answer: return "no-answer";
    case Unreachable::Kind::other: break;
  }
  return "other";
}

template <class JsonT>
void to_json(JsonT& j, const Unreachable& u) {
  j = JsonT::object();
  j["kind"] = kind_name(u.kind);
  j["text"] = u.text;
}

template <class JsonT>
void to_json(JsonT& j, const DeviceStatus& s) {
  j = JsonT::object();
  j["connected"] = s.connected;
  j["port"] = s.port ? JsonT(*s.port) : JsonT(nullptr);
  j["info"] = s.info ? JsonT(*s.info) : JsonT(nullptr);
  j["serial"] = s.dongle ? JsonT(s.dongle->serial) : JsonT(nullptr);
  j["mac"] = s.dongle ? JsonT(s.dongle->mac) : JsonT(nullptr);
  j["reason"] = s.reason ? JsonT(*s.reason) : JsonT(nullptr);
}

template <class JsonT>
void to_json(JsonT& j, const SyncResult& r) {
  j = JsonT::object();
  j["before"] = r.before ? JsonT(*r.before) : JsonT(nullptr);
  j["after"] = r.after ? JsonT(*r.after) : JsonT(nullptr);
}

template <class JsonT>
void to_json(JsonT& j, const UploadProgress& p) {
  j = JsonT::object();
  j["received"] = p.received;
  j["total"] = p.total;
}

}  // namespace tl2
