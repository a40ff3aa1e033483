#pragma once
// The simulated wrench for tests: a wrench-sim process on its own
// pseudo-terminal, reached through the real termios port.
#include <string>
#include <vector>

#include "app_state.h"
#include "serial_port.h"

namespace tl2::test {

class SimWrench {
 public:
  explicit SimWrench(std::vector<std::string> options = {});
  ~SimWrench();
  SimWrench(const SimWrench&) = delete;
  SimWrench& operator=(const SimWrench&) = delete;

  const std::string& path() const { return path_; }
  // What the simulator logged so far: lines such as "rx 03 23 01".
  std::vector<std::string> log_lines() const;
  int count_logged(const std::string& fragment) const;

 private:
  int pid_ = -1;
  std::string dir_;
  std::string log_path_;
  std::string path_;
};

// A listing that shows the given paths as CH9143 dongles.
class FakeLister final : public PortLister {
 public:
  explicit FakeLister(std::vector<PortInfo> ports) : ports_(std::move(ports)) {}
  std::optional<std::vector<PortInfo>> list() const override { return ports_; }

 private:
  std::vector<PortInfo> ports_;
};

PortInfo dongle_port(const std::string& path);

// AppState whose port listing shows exactly these dongle paths.
SerialBackend backend_listing(const std::vector<std::string>& paths);

// The port opened at the wrench link settings.
PortHandle open_link(const SimWrench& sim);

int open_descriptor_count();

}  // namespace tl2::test
