#pragma once
// A small tmpfs for tests of full and read-only disks.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tl2::testing {

// A small tmpfs at a folder, mounted in a child's private mount namespace and
// reached through /proc/<child>/root: the rest of the system never sees it,
// and it goes with the child. Needs root; path() is empty without.
class PrivateTmpfs {
 public:
  PrivateTmpfs(const std::filesystem::path& dir, const std::string& options) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(to_child[1]);  // or its commands would never end
      ::close(from_child[0]);
      serve(dir, options, to_child[0], from_child[1]);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
    if (answer()) path_ = std::filesystem::path("/proc/" + std::to_string(child_) + "/root") / dir.relative_path();
  }
  ~PrivateTmpfs() {
    if (to_child_ >= 0) ::close(to_child_);
    if (from_child_ >= 0) ::close(from_child_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  const std::filesystem::path& path() const { return path_; }
  // Remounts it read-only, as a folder on a read-only disk.
  bool make_read_only() { return ::write(to_child_, "r", 1) == 1 && answer(); }

 private:
  // The child: mounts, then remounts read-only when asked, until the parent closes its end.
  [[noreturn]] static void serve(const std::filesystem::path& dir, const std::string& options, int commands, int answers) {
    auto reply = [answers](bool ok) { if (::write(answers, ok ? "y" : "n", 1) != 1) ::_exit(1); };
    reply(::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount("tl2-test", dir.c_str(), "tmpfs", 0, options.c_str()) == 0);
    char command;
    while (::read(commands, &command, 1) == 1)
      reply(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, options.c_str()) == 0);
    ::_exit(0);
  }
  bool answer() {
    char yes = 'n';
    return ::read(from_child_, &yes, 1) == 1 && yes == 'y';
  }

  pid_t child_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::filesystem::path path_;
};

}  // namespace tl2::testing
