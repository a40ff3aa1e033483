#include "store_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>

#include "json_text.h"
#include "store_listener.h"
#include "text.h"

namespace tl2 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kJournalName = "store.journal";
constexpr const char* kJournalTempName = "store.journal.tmp";
constexpr std::string_view kJournalMark = "TL2 store journal 1 base ";
constexpr std::string_view kEntryMark = "entry ";
// A header line is short: the mark and two numbers.
constexpr std::size_t kHeaderMaxBytes = 80;

// A 64-bit hash read eight bytes at a time (a store of a million records is
// 239 MiB: hashed at some gigabytes a second), with the length mixed in.
class Hasher {
 public:
  void add(std::string_view bytes) {
    size_ += bytes.size();
    while (!bytes.empty() && filled_ > 0) take_byte(bytes);
    while (bytes.size() >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data(), 8);
      mix(word);
      bytes.remove_prefix(8);
    }
    while (!bytes.empty()) take_byte(bytes);
  }
  std::uint64_t value() const {
    std::uint64_t h = hash_;
    if (filled_ > 0) h = step(h, pending_);
    h ^= size_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
  }

 private:
  static std::uint64_t step(std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * 0x9e3779b97f4a7c15ULL;
    return h ^ (h >> 29);
  }
  void mix(std::uint64_t word) { hash_ = step(hash_, word); }
  void take_byte(std::string_view& bytes) {
    pending_ |= std::uint64_t(static_cast<unsigned char>(bytes.front())) << (8 * filled_);
    bytes.remove_prefix(1);
    if (++filled_ == 8) {
      mix(pending_);
      pending_ = 0;
      filled_ = 0;
    }
  }
  std::uint64_t hash_ = 0x243f6a8885a308d3ULL;
  std::uint64_t pending_ = 0;
  unsigned filled_ = 0;
  std::uint64_t size_ = 0;
};

std::string hex(std::uint64_t value) {
  char text[17];
  auto end = std::to_chars(text, text + 16, value, 16).ptr;
  return std::string(text, end);
}

std::string journal_header(const StoreIdentity& base) {
  return std::string(kJournalMark) + std::to_string(base.size) + " " + hex(base.hash) + "\n";
}

// A run's text in an entry: its place in store.json ("S"), in an earlier
// entry ("J"), or here ("N", the text follows). The head ("H") and tail
// ("T") come first.
struct EntryText {
  std::string bytes;
  std::unordered_map<std::string, std::uint64_t> written_at;  // key -> offset of its text in the journal
};

void put_text(std::string& payload, char tag, std::string_view text) {
  payload += tag;
  payload += ' ';
  payload += std::to_string(text.size());
  payload += '\n';
  payload += text;
}

template <class PlaceMap>
EntryText make_entry(const StoreDocument& document, const PlaceMap& places, std::uint64_t entry_at) {
  std::string payload;
  std::unordered_map<std::string, std::size_t> written;  // key -> offset of its text in the payload
  put_text(payload, 'H', document.head);
  put_text(payload, 'T', document.tail);
  for (std::size_t i = 0; i < document.keys.size(); ++i) {
    const std::string& key = document.keys[i];
    if (auto at = places.find(key); at != places.end()) {
      payload += at->second.in_journal ? 'J' : 'S';
      payload += ' ' + std::to_string(at->second.offset) + ' ' + std::to_string(at->second.size) + '\n';
      continue;
    }
    if (auto earlier = written.find(key); earlier != written.end()) {  // a key named twice
      payload += "R " + std::to_string(earlier->second) + ' ' + std::to_string(document.runs[i]->size()) + '\n';
      continue;
    }
    payload += "N " + std::to_string(document.runs[i]->size()) + '\n';
    written.emplace(key, payload.size());
    payload += *document.runs[i];
  }
  Hasher hasher;
  hasher.add(payload);
  std::string header = std::string(kEntryMark) + std::to_string(payload.size()) + " " + hex(hasher.value()) + "\n";
  EntryText entry;
  const std::uint64_t payload_at = entry_at + header.size();
  for (auto& [key, offset] : written) entry.written_at.emplace(key, payload_at + offset);
  entry.bytes = std::move(header);
  entry.bytes += payload;
  return entry;
}

// Reads "<number>" up to `stop` from the front of `text`.
std::optional<std::uint64_t> take_number(std::string_view& text, char stop, int base = 10) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end == text.data() || end == text.data() + text.size() || *end != stop)
    return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  return value;
}

std::optional<StoreIdentity> read_journal_header(std::string_view& text) {
  if (!text.starts_with(kJournalMark)) return std::nullopt;
  text.remove_prefix(kJournalMark.size());
  auto size = take_number(text, ' ');
  auto hash = size ? take_number(text, '\n', 16) : std::nullopt;
  if (!hash) return std::nullopt;
  return StoreIdentity{*size, *hash};
}

// A journal whose first line a kill cut short: it never held an entry that
// was acknowledged (the first is synced with the line).
bool torn_header(std::string_view text) {
  if (text.substr(0, kHeaderMaxBytes).find('\n') != std::string_view::npos) return false;
  const std::size_t mark = std::min(text.size(), kJournalMark.size());
  return kJournalMark.substr(0, mark) == text.substr(0, mark);
}

// The document the journal's last whole entry gives, as pieces of `base`
// and of the journal's text, with why reading stopped early, if it did.
struct JournalRead {
  std::vector<std::vector<std::string_view>> documents;  // each whole entry's, in order
  std::size_t entries = 0;
  std::optional<std::string> fault;
};

// One entry's payload as the document's pieces; nothing when it does not
// read (the fault in `fault`). `earlier` is the journal up to this entry.
std::optional<std::vector<std::string_view>> read_entry(std::string_view payload, std::string_view base,
                                                        std::string_view earlier, std::string& fault) {
  std::vector<std::string_view> parts;
  const std::string_view whole = payload;
  auto text_piece = [&](std::uint64_t size) -> std::optional<std::string_view> {
    if (size > payload.size()) return std::nullopt;
    std::string_view piece = payload.substr(0, size);
    payload.remove_prefix(size);
    return piece;
  };
  auto range = [](std::string_view of, std::uint64_t offset, std::uint64_t size) -> std::optional<std::string_view> {
    if (offset > of.size() || size > of.size() - offset) return std::nullopt;
    return of.substr(offset, size);
  };
  std::string_view head, tail;
  while (!payload.empty()) {
    const char tag = payload.front();
    if (payload.size() < 2 || payload[1] != ' ') break;
    payload.remove_prefix(2);
    std::optional<std::string_view> piece;
    if (tag == 'H' || tag == 'T' || tag == 'N') {
      if (auto size = take_number(payload, '\n')) piece = text_piece(*size);
    } else if (tag == 'S' || tag == 'J' || tag == 'R') {
      auto offset = take_number(payload, ' ');
      auto size = offset ? take_number(payload, '\n') : std::nullopt;
      if (size) piece = range(tag == 'S' ? base : tag == 'J' ? earlier : whole, *offset, *size);
    }
    if (!piece) {
      fault = std::string("an entry's piece ") + tag + " does not read or lies outside the files";
      return std::nullopt;
    }
    if (tag == 'H') head = *piece;
    else if (tag == 'T') tail = *piece;
    else {
      if (!parts.empty()) parts.push_back(",");
      parts.push_back(*piece);
    }
  }
  if (!payload.empty() || head.empty() || tail.empty()) {
    fault = "an entry does not read";
    return std::nullopt;
  }
  parts.insert(parts.begin(), head);
  parts.push_back(tail);
  return parts;
}

JournalRead read_journal(std::string_view journal, std::string_view base, std::size_t entry_max) {
  JournalRead read;
  std::string_view rest = journal;
  read_journal_header(rest);  // checked by the caller
  while (!rest.empty()) {
    const std::uint64_t entry_at = journal.size() - rest.size();
    std::string_view line = rest.substr(0, std::min(rest.size(), kHeaderMaxBytes));
    const std::size_t end = line.find('\n');
    if (end == std::string_view::npos) {
      // A header cut short by a kill; anything else is a fault.
      if (line.size() == rest.size() && std::string_view(kEntryMark).starts_with(line.substr(0, kEntryMark.size())))
        break;
      read.fault = "an entry's header does not read";
      break;
    }
    std::string_view header = rest.substr(0, end + 1);
    if (!header.starts_with(kEntryMark)) {
      read.fault = "an entry's header does not read";
      break;
    }
    header.remove_prefix(kEntryMark.size());
    auto size = take_number(header, ' ');
    auto hash = size ? take_number(header, '\n', 16) : std::nullopt;
    if (!hash) {
      read.fault = "an entry's header does not read";
      break;
    }
    if (*size > entry_max) {
      read.fault = "an entry of " + std::to_string(*size) + " bytes is past the bound of " +
                   std::to_string(entry_max);
      break;
    }
    rest.remove_prefix(end + 1);
    if (*size > rest.size()) break;  // torn by a kill while written: never acknowledged
    std::string_view payload = rest.substr(0, *size);
    Hasher hasher;
    hasher.add(payload);
    if (hasher.value() != *hash) {
      // The last entry may be torn within the pages the kill left; one with
      // more after it is damaged.
      if (*size == rest.size()) break;
      read.fault = "an entry's text does not match its hash";
      break;
    }
    std::string fault;
    auto parts = read_entry(payload, base, journal.substr(0, entry_at), fault);
    if (!parts) {
      read.fault = fault;
      break;
    }
    read.documents.push_back(std::move(*parts));
    ++read.entries;
    rest.remove_prefix(*size);
  }
  return read;
}

Result<Done> write_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result<Done>::fail(os_error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return Done{};
}

void remove_file(const fs::path& path) {
  std::error_code ignored;  // nothing there, or nothing more to be done
  fs::remove(path, ignored);
}

// A journal file written whole with one entry, synced: the fold's journal
// for the saves that came while it wrote store.json.
Result<Done> write_journal_file(const fs::path& path, std::string_view header, std::string_view entry) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Result<Done>::fail(os_error_text(errno));
  Result<Done> written = write_at(fd, header, 0);
  if (written.ok()) written = write_at(fd, entry, header.size());
  if (written.ok() && ::fdatasync(fd) != 0) written = Result<Done>::fail(os_error_text(errno));
  ::close(fd);
  if (!written.ok()) remove_file(path);
  return written;
}

// Where each run of `document` lies in the store file its parts make.
template <class Places>
Places layout_of(const StoreDocument& document) {
  Places places;
  std::uint64_t at = document.head.size();
  for (std::size_t i = 0; i < document.keys.size(); ++i) {
    if (i > 0) ++at;  // the comma
    places.try_emplace(document.keys[i], typename Places::mapped_type{false, at, document.runs[i]->size()});
    at += document.runs[i]->size();
  }
  return places;
}

void warn(const std::string& text) { std::cerr << "Torquelink 2: " << text << std::endl; }

}  // namespace

StoreIdentity identity_of(std::span<const std::string_view> parts) {
  Hasher hasher;
  std::uint64_t size = 0;
  for (std::string_view part : parts) {
    hasher.add(part);
    size += part.size();
  }
  return {size, hasher.value()};
}

StoreJournal::StoreJournal(JournalBounds bounds) : bounds_(bounds) {
  worker_ = std::thread([this] { run_folds(); });
}

StoreJournal::~StoreJournal() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (journal_fd_ >= 0) ::close(journal_fd_);
}

void StoreJournal::forget_loaded_locked() {
  if (loaded_fd_ >= 0) ::close(loaded_fd_);
  loaded_fd_ = -1;
}

namespace {

// Whether the file holds `text` at `offset`, followed by a comma or the
// end of the records list.
bool holds_at(int fd, std::string_view text, std::uint64_t offset) {
  std::string read(text.size() + 1, '\0');
  std::size_t done = 0;
  while (done < read.size()) {
    ssize_t n = ::pread(fd, read.data() + done, read.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return std::string_view(read).substr(0, text.size()) == text && (read.back() == ',' || read.back() == ']');
}

// Where `text` begins in the file within `window` bytes after `from`, found
// by its first bytes and then compared whole.
std::optional<std::uint64_t> find_after(int fd, std::string_view text, std::uint64_t from, std::size_t window) {
  std::string read(window, '\0');
  ssize_t n;
  do n = ::pread(fd, read.data(), read.size(), static_cast<off_t>(from));
  while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  read.resize(static_cast<std::size_t>(n));
  const std::string_view start = text.substr(0, std::min<std::size_t>(text.size(), 256));
  for (std::size_t at = read.find(start); at != std::string::npos; at = read.find(start, at + 1))
    if ((at == 0 || read[at - 1] == ',' || read[at - 1] == '[') && holds_at(fd, text, from + at)) return from + at;
  return std::nullopt;
}

}  // namespace

// The runs of the first document after a load that the loaded store.json
// holds: those the page did not change, in their order. Each is compared
// with the file's bytes where it should be, or (after a run that changed)
// found a little further on; a run not found is written into the journal.
void StoreJournal::find_loaded_runs_locked(const StoreDocument& document) {
  if (loaded_fd_ < 0 || !base_) return;
  constexpr std::size_t kSearchWindow = std::size_t{4} << 20;
  std::uint64_t at = loaded_records_at_;
  for (std::size_t i = 0; i < document.keys.size(); ++i) {
    const std::string& text = *document.runs[i];
    if (places_.contains(document.keys[i])) continue;
    std::optional<std::uint64_t> found;
    if (holds_at(loaded_fd_, text, at)) found = at;
    else found = find_after(loaded_fd_, text, at, kSearchWindow);
    if (!found) continue;
    places_.emplace(document.keys[i], Place{false, *found, text.size()});
    at = *found + text.size() + 1;
  }
}

void StoreJournal::forget_locked() {
  forget_loaded_locked();
  if (journal_fd_ >= 0) ::close(journal_fd_);
  journal_fd_ = -1;
  journal_size_ = 0;
  places_.clear();
  base_.reset();
  current_.reset();
  fold_wanted_ = false;
}

bool StoreJournal::fold_due_locked() const {
  if (journal_size_ == 0) return false;
  if (current_ && store_listener_reads_file(current_->central)) return true;
  const std::uint64_t store_share = base_ ? base_->size / std::max<std::size_t>(1, bounds_.fold_after_store_share) : 0;
  return journal_size_ > std::max<std::uint64_t>(bounds_.fold_after_bytes, store_share);
}

JournalLoad StoreJournal::load(const fs::path& dir) {
  std::lock_guard fold_lock(fold_mutex_);
  std::lock_guard lock(mutex_);
  forget_locked();
  dir_ = dir;
  JournalLoad loaded{load_store_file(dir), {}, 0};
  std::error_code no_store;
  const bool have_store = !loaded.store.set_aside && fs::exists(dir / "store.json", no_store);
  const std::string_view base_text = loaded.store.text;
  const std::string_view base_parts[] = {base_text};
  const StoreIdentity base = identity_of(base_parts);

  std::string journal_text;
  for (const char* name : {kJournalName, kJournalTempName}) {
    int error = 0;
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(dir / name, missing))) continue;
    std::optional<std::string> text = read_whole_file(dir / name, error);
    std::string_view rest = text ? std::string_view(*text) : std::string_view();
    std::optional<StoreIdentity> names = text ? read_journal_header(rest) : std::nullopt;
    // A journal naming another store.json (one a fold put in place since)
    // adds nothing to this one; one whose store.json was kept aside is kept
    // beside it.
    if (have_store && names && *names == base && journal_text.empty()) journal_text = std::move(*text);
    else if (loaded.store.set_aside || (text && !names && !torn_header(*text))) {
      const fs::path kept = unused_name_beside_store(dir, name, "corrupt");
      std::error_code ignored;
      fs::rename(dir / name, kept, ignored);
      loaded.journal_set_aside = std::string(name) + (loaded.store.set_aside ? " extends the store kept aside" : " does not name the store it extends") +
                                 "; it is kept as " + kept.filename().string();
    }
  }

  std::optional<std::string> folded;
  if (!journal_text.empty()) {
    JournalRead read = read_journal(journal_text, base_text, bounds_.entry_max_bytes);
    // The last entry's document; one that is not JSON (no save writes
    // one) is a fault, and the entry before it is tried.
    std::string text;
    while (!read.documents.empty()) {
      std::size_t size = 0;
      for (std::string_view part : read.documents.back()) size += part.size();
      text.clear();
      text.reserve(size);
      for (std::string_view part : read.documents.back()) text += part;
      auto checked = check_json_text(text);
      if (checked.ok()) break;
      if (!read.fault) read.fault = "its document is not JSON: " + checked.error();
      read.documents.pop_back();
      --read.entries;
      text.clear();
    }
    if (read.fault) {
      const fs::path kept = unused_name_beside_store(dir, kJournalName, "corrupt");
      std::error_code ignored;
      fs::copy_file(dir / kJournalName, kept, fs::copy_options::none, ignored);
      loaded.journal_set_aside = std::string(kJournalName) + " could not be read whole (" + *read.fault +
                                 "); the saves before the fault are applied; it is kept as " +
                                 kept.filename().string();
    }
    if (!text.empty()) {
      loaded.entries_applied = read.entries;
      folded = std::move(text);
    }
  }
  if (loaded.journal_set_aside) warn(*loaded.journal_set_aside);

  if (folded) {
    // Folded at once: store.json is then the whole document again.
    const std::string_view parts[] = {*folded};
    if (auto written = write_whole_locked(dir, parts, nullptr); !written.ok()) {
      // The journal stays, and still extends store.json: the next start tries again.
      warn("the store's journal could not be folded in: " + written.error());
      base_.reset();
    }
    loaded.store.text = std::move(*folded);
  } else {
    remove_file(dir / kJournalName);
    remove_file(dir / kJournalTempName);
    sync_folder(dir);
    if (have_store) {
      base_ = base;
      // In store form the records follow the members whose keys sort before
      // theirs; a wrong guess only finds no run.
      const std::size_t records = base_text.find("\"records\":[");
      if (records != std::string_view::npos) {
        loaded_fd_ = ::open((dir / "store.json").c_str(), O_RDONLY | O_CLOEXEC);
        loaded_records_at_ = records + std::string_view("\"records\":[").size();
      }
    }
  }
  return loaded;
}

Result<Done> StoreJournal::write_whole_locked(const fs::path& dir, std::span<const std::string_view> parts,
                                              const StoreDocument* document) {
  if (auto written = write_store_temp(dir, parts); !written.ok()) return written;
  if (auto renamed = rename_store_temp(dir); !renamed.ok()) return renamed;
  // The journal extends the store.json that was: it goes now, and with it
  // every place it held.
  if (journal_fd_ >= 0) ::close(journal_fd_);
  journal_fd_ = -1;
  journal_size_ = 0;
  remove_file(dir / kJournalName);
  remove_file(dir / kJournalTempName);
  sync_folder(dir);
  forget_loaded_locked();
  base_ = identity_of(parts);
  places_ = document ? layout_of<Places>(*document) : Places{};
  fold_wanted_ = false;
  return Done{};
}

Result<Done> StoreJournal::append_locked(const StoreDocument& document) {
  const bool fresh = journal_fd_ < 0;
  const std::string header = fresh ? journal_header(*base_) : std::string();
  const std::uint64_t entry_at = fresh ? header.size() : journal_size_;
  EntryText entry = make_entry(document, places_, entry_at);
  if (fresh) {
    int fd = ::open((dir_ / kJournalName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Result<Done>::fail(os_error_text(errno));
    if (auto written = write_at(fd, header, 0); !written.ok()) {
      ::close(fd);
      remove_file(dir_ / kJournalName);
      return written;
    }
    journal_fd_ = fd;
  }
  Result<Done> written = write_at(journal_fd_, entry.bytes, entry_at);
  if (written.ok() && ::fdatasync(journal_fd_) != 0) written = Result<Done>::fail(os_error_text(errno));
  if (!written.ok()) {
    // What was written of the entry goes: on a full disk it would keep the
    // disk full, and the next entry starts where this one did.
    if (::ftruncate(journal_fd_, static_cast<off_t>(entry_at)) != 0) warn("the store's journal cannot be cut back");
    if (fresh) {
      ::close(journal_fd_);
      journal_fd_ = -1;
      remove_file(dir_ / kJournalName);
    }
    return written;
  }
  // A new file is there for good once its folder is synced.
  if (fresh) sync_folder(dir_);
  journal_size_ = entry_at + entry.bytes.size();
  Places next;
  next.reserve(document.keys.size());
  for (std::size_t i = 0; i < document.keys.size(); ++i) {
    const std::string& key = document.keys[i];
    if (auto held = places_.find(key); held != places_.end()) next.emplace(key, held->second);
    else if (auto at = entry.written_at.find(key); at != entry.written_at.end())
      next.emplace(key, Place{true, at->second, document.runs[i]->size()});
  }
  places_ = std::move(next);
  return Done{};
}

Result<Done> StoreJournal::save(Host* host, const fs::path& dir, std::shared_ptr<const StoreDocument> document) {
  std::unique_lock fold_lock(fold_mutex_, std::defer_lock);
  std::unique_lock lock(mutex_);
  if (dir != dir_) {
    forget_locked();
    dir_ = dir;
  }
  find_loaded_runs_locked(*document);
  std::size_t fresh_bytes = 0;
  for (std::size_t i = 0; i < document->keys.size(); ++i)
    if (!places_.contains(document->keys[i])) fresh_bytes += document->runs[i]->size();
  const std::size_t entry_bytes = fresh_bytes + document->head.size() + document->tail.size();
  const bool whole = !base_ || entry_bytes > bounds_.entry_max_bytes || entry_bytes * 2 > document->bytes();
  Result<Done> saved = Done{};
  if (whole) {
    // store.json is written here, so a fold under way finishes first.
    lock.unlock();
    fold_lock.lock();
    lock.lock();
    if (dir != dir_) {
      forget_locked();
      dir_ = dir;
    }
    const std::vector<std::string_view> parts = document->parts();
    saved = write_whole_locked(dir, parts, document.get());
  } else {
    saved = append_locked(*document);
  }
  if (!saved.ok()) return saved;
  current_ = document;
  ++generation_;
  host_ = host;
  const bool later = !whole && store_listener_reads_file(document->central);
  if (fold_due_locked()) {
    fold_wanted_ = true;
    changed_.notify_all();
  }
  lock.unlock();
  // A listener that reads store.json hears of the save once a fold put it there.
  if (host && !later) tell_store_listener_of_central(*host, document->central);
  return Done{};
}

Result<Done> StoreJournal::save_whole(const fs::path& dir, std::span<const std::string_view> parts) {
  std::lock_guard fold_lock(fold_mutex_);
  std::lock_guard lock(mutex_);
  if (dir != dir_) {
    forget_locked();
    dir_ = dir;
  }
  Result<Done> saved = write_whole_locked(dir, parts, nullptr);
  if (saved.ok()) current_.reset();  // the runs' places went with the journal
  return saved;
}

void StoreJournal::run_folds() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || fold_wanted_; });
    if (stopping_) return;
    fold_wanted_ = false;
    folding_ = true;
    lock.unlock();
    Result<Done> folded = fold();
    if (!folded.ok()) warn("the store's journal could not be folded in (it is kept, and tried again): " + folded.error());
    lock.lock();
    folding_ = false;
    changed_.notify_all();
  }
}

// store.json written from the last acknowledged document while saves go on
// into the journal; then, with saves held for a moment, the saves that came
// meanwhile go into a new journal naming the new store.json, and both are
// renamed in. A kill before the first rename leaves the old pair, after it
// the new store.json with a journal naming it (or with the old journal,
// which names the old file and so adds nothing).
Result<Done> StoreJournal::fold() {
  std::lock_guard fold_lock(fold_mutex_);
  std::shared_ptr<const StoreDocument> document;
  std::uint64_t generation;
  fs::path dir;
  {
    std::lock_guard lock(mutex_);
    if (journal_size_ == 0 || !current_) return Done{};
    document = current_;
    generation = generation_;
    dir = dir_;
  }
  const std::vector<std::string_view> parts = document->parts();
  if (auto written = write_store_temp(dir, parts); !written.ok()) return written;
  const StoreIdentity folded = identity_of(parts);
  Places places = layout_of<Places>(*document);

  Host* host = nullptr;
  Json central;
  // The files the renames replace are closed once saves go on again: the
  // last close of a store of hundreds of megabytes frees its blocks, which
  // takes tens of milliseconds.
  std::vector<int> replaced;
  {
    // The saves made while store.json was written go into a new journal
    // naming it. It is written while saves go on; when more came meanwhile
    // it is written again, and the last time with saves held.
    std::unique_lock lock(mutex_);
    std::uint64_t journal_size = 0;
    bool later_saves = false;
    for (int attempt = 0;; ++attempt) {
      if (dir != dir_ || !current_) {  // another store since: this one's journal stays as it is
        remove_file(dir / "store.json.tmp");
        return Done{};
      }
      later_saves = generation_ != generation;
      if (!later_saves) break;
      const bool hold_saves = attempt >= 2;
      const std::shared_ptr<const StoreDocument> latest = current_;
      const std::uint64_t latest_generation = generation_;
      if (!hold_saves) lock.unlock();
      const std::string header = journal_header(folded);
      EntryText entry = make_entry(*latest, places, header.size());
      Result<Done> written = write_journal_file(dir / kJournalTempName, header, entry.bytes);
      if (!hold_saves) lock.lock();
      if (!written.ok()) {
        remove_file(dir / "store.json.tmp");
        return written;
      }
      if (generation_ != latest_generation) continue;
      journal_size = header.size() + entry.bytes.size();
      Places next;
      for (std::size_t i = 0; i < latest->keys.size(); ++i) {
        const std::string& key = latest->keys[i];
        if (auto held = places.find(key); held != places.end()) next.emplace(key, held->second);
        else if (auto at = entry.written_at.find(key); at != entry.written_at.end())
          next.emplace(key, Place{true, at->second, latest->runs[i]->size()});
      }
      places = std::move(next);
      break;
    }
    replaced.push_back(::open((dir / "store.json").c_str(), O_RDONLY | O_CLOEXEC));
    if (auto renamed = rename_store_temp(dir); !renamed.ok()) {
      for (int fd : replaced) if (fd >= 0) ::close(fd);
      remove_file(dir / kJournalTempName);
      return renamed;
    }
    replaced.push_back(journal_fd_);
    journal_fd_ = -1;
    if (later_saves) {
      if (::rename((dir / kJournalTempName).c_str(), (dir / kJournalName).c_str()) != 0) {
        // The new journal keeps its place under the temporary name, where a
        // start finds it; saves go on in the whole store until the next fold.
        const int error = errno;
        sync_folder(dir);
        base_.reset();
        places_.clear();
        journal_size_ = 0;
        for (int fd : replaced) if (fd >= 0) ::close(fd);
        return Result<Done>::fail(os_error_text(error));
      }
      journal_fd_ = ::open((dir / kJournalName).c_str(), O_WRONLY | O_CLOEXEC);
    } else {
      remove_file(dir / kJournalName);
    }
    sync_folder(dir);
    replaced.push_back(loaded_fd_);
    loaded_fd_ = -1;
    base_ = folded;
    places_ = std::move(places);
    journal_size_ = journal_fd_ >= 0 ? journal_size : 0;
    ++folds_;
    if (fold_due_locked()) fold_wanted_ = true;
    host = host_;
    central = document->central;
  }
  for (int fd : replaced) if (fd >= 0) ::close(fd);
  if (host && store_listener_reads_file(central)) tell_store_listener_of_central(*host, central);
  return Done{};
}

Result<Done> StoreJournal::close() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  return fold();
}

void StoreJournal::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || (!fold_wanted_ && !folding_); });
}

std::uint64_t StoreJournal::journal_bytes() const {
  std::lock_guard lock(mutex_);
  return journal_size_;
}

std::uint64_t StoreJournal::folds() const {
  std::lock_guard lock(mutex_);
  return folds_;
}

}  // namespace tl2
