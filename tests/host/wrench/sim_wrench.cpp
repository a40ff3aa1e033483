/*
 * Runs a wrench-sim process for each SimWrench and gives tests the means to list and open its
 * terminal. The constructor starts the process with its output in a pipe and waits for the first
 * line, the terminal's path. From then on a test talks to the process through that terminal and
 * learns what arrived from the log file in a private temporary directory. The destructor ends the
 * process before it removes the directory.
 */
#include "sim_wrench.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "posix_serial_port.h"

extern char** environ;

namespace tl2::test {

SimWrench::SimWrench(std::vector<std::string> options) {
  char pattern[] = "/tmp/tl2-sim-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  log_path_ = dir_ + "/sim.log";
  // The caller's options follow these, so they can override the log path.
  options.insert(options.begin(), {WRENCH_SIM_PATH, "--log", log_path_});

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  // These pointers lead into the strings of options, which must stay unchanged until the spawn is
  // done.
  std::vector<char*> argv;
  for (auto& option : options) argv.push_back(option.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, WRENCH_SIM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this end still open, the loop below would see no end of file if the simulator quits
  // without printing.
  close(out[1]);
  if (spawned != 0) throw std::runtime_error("cannot start wrench-sim");

  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') path_.push_back(c);
  close(out[0]);
  if (path_.empty()) throw std::runtime_error("wrench-sim printed no terminal");
}

SimWrench::~SimWrench() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  std::filesystem::remove_all(dir_);
}

std::vector<std::string> SimWrench::log_lines() const {
  std::ifstream in(log_path_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int SimWrench::count_logged(const std::string& fragment) const {
  int count = 0;
  // Adds 0 or 1 per line, so a line counts once however often it holds the fragment.
  for (const auto& line : log_lines()) count += line.find(fragment) != std::string::npos;
  return count;
}

PortInfo dongle_port(const std::string& path) {
  return PortInfo{path, true, 0x1A86, 0x55D6, "USB Single Serial CH9143"};
}

// Only the listing is faked; ports are opened for real.
SerialBackend backend_listing(const std::vector<std::string>& paths) {
  std::vector<PortInfo> ports;
  for (const auto& path : paths) ports.push_back(dongle_port(path));
  return SerialBackend{std::make_shared<FakeLister>(ports), std::make_shared<PosixPortOpener>()};
}

PortHandle open_link(const SimWrench& sim) {
  auto opened = PosixPortOpener().open(sim.path(), wrench_link_settings);
  if (!opened.ok()) throw std::runtime_error("cannot open the simulator: " + opened.error());
  return std::move(opened.value());
}

// The iterator's own descriptor is counted too, so compare two counts instead of relying on one.
int open_descriptor_count() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace tl2::test
