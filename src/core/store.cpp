#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "file_saving.h"
#include "json_text.h"
#include "text.h"

namespace tl2 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStoreName = "store.json";
constexpr const char* kTempName = "store.json.tmp";

// The whole file, or nothing when it cannot be read (a directory, no access,
// I/O), with the system's error number in `error`.
std::optional<std::string> read_file(const fs::path& path, int& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string content;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// A name beside the store that no save touches and no earlier copy holds:
// store.json.<what>-<local time>, with -2, -3, … when taken.
fs::path unused_name(const fs::path& dir, const std::string& what, const char* file = kStoreName) {
  const std::string base = std::string(file) + "." + what + "-" + local_timestamp();
  fs::path target = dir / base;
  for (int n = 2; fs::exists(target) && n < 1000; ++n) target = dir / (base + "-" + std::to_string(n));
  return target;
}

// Keeps an unusable store under a name no save touches, and says so: the
// page shows the text once, and starts empty.
std::string move_aside(const fs::path& dir, const std::string& reason) {
  const fs::path target = unused_name(dir, "corrupt");
  std::error_code error;
  fs::rename(dir / kStoreName, target, error);
  if (error) return "store.json could not be read (" + reason + ") nor kept aside (" + error.message() + ")";
  return "store.json could not be read (" + reason + "); it is kept as " + target.filename().string();
}

Result<Done> sync_path(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Result<Done>::fail(os_error_text(errno));
  int result = ::fsync(fd);
  int error = errno;
  ::close(fd);
  if (result != 0) return Result<Done>::fail(os_error_text(error));
  return Done{};
}

// A failed save takes its temporary file away: on a full disk the part it
// wrote would keep the disk full, and no later save could succeed. Only a
// file is removed (a folder of that name was never the save's).
Result<Done> without_temp(const fs::path& temp, Result<Done> failure) {
  std::error_code ignored;  // nothing there, or nothing more to be done
  const fs::file_type type = fs::symlink_status(temp, ignored).type();
  if (type == fs::file_type::regular || type == fs::file_type::symlink) fs::remove(temp, ignored);
  return failure;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

}  // namespace

std::optional<std::string> read_whole_file(const fs::path& path, int& error) { return read_file(path, error); }

fs::path unused_name_beside_store(const fs::path& dir, const char* file, const std::string& what) {
  return unused_name(dir, what, file);
}

Result<Done> sync_file(const fs::path& path) { return sync_path(path, O_RDONLY); }

void sync_folder(const fs::path& dir) { sync_path(dir, O_RDONLY | O_DIRECTORY); }

Result<fs::path> resolve_store_dir(const std::optional<std::string>& user_data_dir) {
  if (!user_data_dir || user_data_dir->empty()) return Result<fs::path>::fail("unknown path");
  fs::path dir = fs::path(*user_data_dir) / kAppId;
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return Result<fs::path>::fail(error.message());
  return dir;
}

void remove_stale_store_temp(const std::optional<std::string>& user_data_dir) {
  if (!user_data_dir || user_data_dir->empty()) return;
  std::error_code ignored;  // nothing there, or nothing to be done about it
  fs::remove(fs::path(*user_data_dir) / kAppId / kTempName, ignored);
}

std::string store_text(const Json& document) { return document.dump(); }

StoreLoad load_store_file(const fs::path& dir) {
  const fs::path path = dir / kStoreName;
  std::error_code missing;
  if (!fs::exists(fs::symlink_status(path, missing))) return {"null", {}};
  int read_error = 0;
  std::optional<std::string> text = read_file(path, read_error);
  if (!text) return {"null", move_aside(dir, os_error_text(read_error))};
  // Refuses empty and cut-off text, trailing garbage, ill-formed UTF-8 and
  // nesting deep enough to overflow the stack when the value is used.
  Result<Done> checked = check_json_text(*text);
  if (!checked.ok()) return {"null", move_aside(dir, checked.error())};
  // The reader skips a leading byte order mark; the text goes on inside the reply.
  if (text->starts_with(kUtf8Mark)) text->erase(0, kUtf8Mark.size());
  return {std::move(*text), {}};
}

Result<std::string> keep_store_copy(const fs::path& dir) {
  const fs::path target = unused_name(dir, "before-repair");
  std::error_code error;
  fs::copy_file(dir / kStoreName, target, fs::copy_options::none, error);
  if (error) return Result<std::string>::fail(error.message());
  return target.filename().string();
}

namespace {

// The store's text written with its writeback started every few megabytes
// and awaited one step behind: a store of hundreds of megabytes otherwise
// lies dirty in memory until the sync, and a journal's sync in the meantime
// waits behind all of it.
Result<Done> write_paced(const fs::path& path, std::span<const std::string_view> parts) {
  constexpr size_t kStep = size_t{8} << 20;
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Result<Done>::fail(os_error_text(errno));
  off_t written = 0, started = 0;
  auto fail = [fd](int error) {
    ::close(fd);
    return Result<Done>::fail(os_error_text(error));
  };
  for (std::string_view bytes : parts) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno);
      bytes.remove_prefix(static_cast<size_t>(n));
      written += n;
      if (written - started >= static_cast<off_t>(kStep)) {
        // Awaits the step before, starts this one (a hint: errors show at the sync).
        if (started > 0) ::sync_file_range(fd, 0, started, SYNC_FILE_RANGE_WAIT_BEFORE);
        ::sync_file_range(fd, started, written - started, SYNC_FILE_RANGE_WRITE);
        started = written;
      }
    }
  }
  if (::close(fd) != 0 && errno != EINTR) return Result<Done>::fail(os_error_text(errno));
  return Done{};
}

}  // namespace

Result<Done> write_store_temp(const fs::path& dir, std::span<const std::string_view> parts) {
  const fs::path temp = dir / kTempName;
  if (auto written = write_paced(temp, parts); !written.ok()) return without_temp(temp, written);
  // Without this sync a crash soon after the rename can leave an empty store.
  if (auto synced = sync_path(temp, O_RDONLY); !synced.ok()) return without_temp(temp, synced);
  return Done{};
}

Result<Done> rename_store_temp(const fs::path& dir) {
  const fs::path temp = dir / kTempName;
  if (::rename(temp.c_str(), (dir / kStoreName).c_str()) != 0)
    return without_temp(temp, Result<Done>::fail(os_error_text(errno)));
  return Done{};
}

Result<Done> save_store_text(const fs::path& dir, std::span<const std::string_view> parts) {
  if (auto written = write_store_temp(dir, parts); !written.ok()) return written;
  if (auto renamed = rename_store_temp(dir); !renamed.ok()) return renamed;
  // The new store is in place; a folder that cannot be synced (some file
  // systems refuse) does not make the save a failure.
  sync_folder(dir);
  return Done{};
}

Result<Done> save_store_file(const fs::path& dir, const Json& document) {
  const std::string text = store_text(document);
  const std::string_view parts[] = {text};
  return save_store_text(dir, parts);
}

Reply load_store(Host& host) {
  Result<fs::path> dir = resolve_store_dir(host.user_data_dir());
  if (!dir.ok()) return Reply::fail(dir.error());
  StoreLoad loaded = load_store_file(dir.value());
  if (loaded.set_aside) return Reply::fail(*loaded.set_aside);
  return Reply::ok_json_text(std::move(loaded.text));
}

Reply keep_store_copy(Host& host) {
  Result<fs::path> dir = resolve_store_dir(host.user_data_dir());
  if (!dir.ok()) return Reply::fail(dir.error());
  Result<std::string> kept = keep_store_copy(dir.value());
  if (!kept.ok()) return Reply::fail(kept.error());
  return Reply::ok(kept.value());
}

Reply save_store(Host& host, const Json& document) {
  Result<fs::path> dir = resolve_store_dir(host.user_data_dir());
  if (!dir.ok()) return Reply::fail(dir.error());
  if (auto saved = save_store_file(dir.value(), document); !saved.ok()) return Reply::fail(saved.error());
  return Reply::ok(nullptr);
}

Reply save_store_text(Host& host, std::span<const std::string_view> parts) {
  Result<fs::path> dir = resolve_store_dir(host.user_data_dir());
  if (!dir.ok()) return Reply::fail(dir.error());
  if (auto saved = save_store_text(dir.value(), parts); !saved.ok()) return Reply::fail(saved.error());
  return Reply::ok(nullptr);
}

}  // namespace tl2
