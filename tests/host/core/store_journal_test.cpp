#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

#include "fake_host.h"
#include "json_text.h"
#include "private_tmpfs.h"
#include "store.h"
#include "store_journal.h"
#include "store_listener.h"
#include "store_runs.h"

namespace tl2 {
namespace {

namespace fs = std::filesystem;
using testing::PrivateTmpfs;
using testing::read_bytes;
using testing::TempDir;

// A page's store as the page keeps it: runs of records, each text under a
// key of its own, a new key whenever a run's text changes. Version v of the
// document is a pure function of v: save n edits the note of run n % runs.
class Station {
 public:
  explicit Station(std::size_t runs, std::size_t records_per_run = 4, Json central = nullptr)
      : runs_(runs), records_per_run_(records_per_run), notes_(runs, 0), central_(std::move(central)) {}

  // The document at `version`, saved through `journal`.
  Result<Done> save(StoreJournal& journal, const fs::path& dir, std::uint64_t version, Host* host = nullptr) {
    set_version(version);
    Json sent = Json::object();
    Json order = Json::array();
    for (std::size_t i = 0; i < runs_; ++i) {
      const std::string key = key_of(i);
      if (!sent_keys_.contains(key)) sent[key] = run_text(i);
      order.push_back(key);
    }
    if (auto taken = held_.take(sent); !taken.ok()) return taken;
    auto parts = held_.document(members(version), order);
    if (!parts.ok()) return Result<Done>::fail(parts.error());
    Result<Done> saved = journal.save(host, dir, held_.last());
    if (saved.ok()) for (std::size_t i = 0; i < runs_; ++i) sent_keys_.insert(key_of(i));
    return saved;
  }

  // store.json as the whole writer writes the document at `version`.
  std::string text_at(std::uint64_t version) {
    set_version(version);
    Json document = members(version);
    std::string list = "[";
    for (std::size_t i = 0; i < runs_; ++i) list += (i ? "," : "") + run_text(i);
    document["records"] = Json::parse(list + "]");
    return store_text(document);
  }

 private:
  void set_version(std::uint64_t version) {
    for (std::size_t i = 0; i < runs_; ++i) {
      // The last save at or before `version` that edited run i.
      notes_[i] = version < i + 1 ? 0 : version - (version - 1 - i) % runs_;
    }
  }
  std::string key_of(std::size_t i) const { return "r" + std::to_string(i) + "." + std::to_string(notes_[i]); }
  std::string run_text(std::size_t i) const {
    std::string text;
    for (std::size_t r = 0; r < records_per_run_; ++r)
      text += (r ? "," : "") + std::string(R"({"actualTorque":)") + std::to_string(500 + r) + R"(,"id":")" +
              std::to_string(i) + "-" + std::to_string(r) + R"(","note":")" +
              (r == 0 ? "note " + std::to_string(notes_[i]) : "") + R"("})";
    return text;
  }
  Json members(std::uint64_t version) const {
    Json prefs = {{"version", version}};
    if (!central_.is_null()) prefs["central"] = central_;
    return {{"company", {{"name", "Müller"}}}, {"deleted", Json::array()}, {"prefs", prefs}};
  }

  std::size_t runs_;
  std::size_t records_per_run_;
  std::vector<std::uint64_t> notes_;  // the save whose note each run's first record holds
  Json central_;
  StoreRuns held_;
  std::set<std::string> sent_keys_;
};

// The bounds of a journal never folded in the background.
JournalBounds never_folded() {
  JournalBounds bounds;
  bounds.fold_after_bytes = std::size_t{1} << 40;
  return bounds;
}

std::string loaded_text(const fs::path& dir, JournalLoad* out = nullptr) {
  StoreJournal journal(never_folded());
  JournalLoad loaded = journal.load(dir);
  EXPECT_FALSE(loaded.store.set_aside) << *loaded.store.set_aside;
  std::string text = loaded.store.text;
  if (out) *out = std::move(loaded);
  return text;
}

std::uint64_t size_on_disk(const fs::path& path) {
  std::error_code missing;
  return fs::exists(path, missing) ? fs::file_size(path) : 0;
}

TEST(StoreJournal, NoteEditsAppendOneRunEachAndTheLoadGivesTheLastDocument) {
  TempDir dir;
  Station station(50);
  StoreJournal journal(never_folded());
  ASSERT_EQ(journal.load(dir.path()).store.text, "null");
  ASSERT_TRUE(station.save(journal, dir.path(), 0).ok());  // the first save writes store.json whole
  const std::string first = read_bytes(dir.path() / "store.json");
  EXPECT_EQ(first, station.text_at(0));
  EXPECT_EQ(journal.journal_bytes(), 0u);

  for (std::uint64_t v = 1; v <= 20; ++v) ASSERT_TRUE(station.save(journal, dir.path(), v).ok()) << v;
  // Twenty entries of one run each and the places of the others: far less
  // than twenty stores, and store.json as it was.
  EXPECT_GT(journal.journal_bytes(), 0u);
  EXPECT_LT(journal.journal_bytes(), 20 * first.size() / 4);
  EXPECT_EQ(read_bytes(dir.path() / "store.json"), first);
  EXPECT_EQ(size_on_disk(dir.path() / "store.journal"), journal.journal_bytes());

  JournalLoad loaded;
  EXPECT_EQ(loaded_text(dir.path(), &loaded), station.text_at(20));
  EXPECT_EQ(loaded.entries_applied, 20u);
  EXPECT_FALSE(loaded.journal_set_aside);
  // Folded in at the load: store.json alone is the whole store again.
  EXPECT_EQ(read_bytes(dir.path() / "store.json"), station.text_at(20));
  EXPECT_FALSE(fs::exists(dir.path() / "store.journal"));
}

// After a start the page's runs come under new keys: those store.json
// holds are found in it, so the first note edit appends one run too, wherever
// the edited run lies.
TEST(StoreJournal, TheFirstSaveAfterALoadAppendsOnlyWhatChanged) {
  for (std::uint64_t edited : {1u, 17u, 40u}) {
    TempDir dir;
    Station station(40);
    std::ofstream(dir.path() / "store.json", std::ios::binary) << station.text_at(edited - 1);
    StoreJournal journal(never_folded());
    ASSERT_EQ(journal.load(dir.path()).store.text, station.text_at(edited - 1));
    ASSERT_TRUE(station.save(journal, dir.path(), edited).ok());
    EXPECT_EQ(read_bytes(dir.path() / "store.json"), station.text_at(edited - 1)) << edited;
    EXPECT_GT(journal.journal_bytes(), 0u) << edited;
    EXPECT_LT(journal.journal_bytes(), station.text_at(edited).size() / 4) << edited;
    EXPECT_EQ(loaded_text(dir.path()), station.text_at(edited)) << edited;
  }
}

TEST(StoreJournal, FoldsKeepStoreJsonAWholeStoreOfTheLastFold) {
  TempDir dir;
  Station station(20);
  JournalBounds bounds;
  bounds.fold_after_bytes = 2000;
  StoreJournal journal(bounds);
  journal.load(dir.path());
  for (std::uint64_t v = 0; v <= 60; ++v) {
    ASSERT_TRUE(station.save(journal, dir.path(), v).ok()) << v;
    // Whatever the fold's thread is doing, store.json is a whole store of
    // some acknowledged version.
    const std::string text = read_bytes(dir.path() / "store.json");
    ASSERT_TRUE(check_json_text(text).ok()) << v;
    const std::uint64_t folded = Json::parse(text)["prefs"]["version"].get<std::uint64_t>();
    ASSERT_LE(folded, v);
    ASSERT_EQ(text, station.text_at(folded));
  }
  journal.wait_idle();
  EXPECT_GT(journal.folds(), 2u);
  EXPECT_EQ(loaded_text(dir.path()), station.text_at(60));
}

// The central sync reads store.json when it hears of a save: while it is on,
// it hears once a fold put the save there; while off, at once (it only
// takes the prefs then).
TEST(StoreJournal, AListenerThatReadsStoreJsonHearsOfASaveOnceItIsThere) {
  const struct {
    const char* what;
    Json central;
    bool reads;
  } cases[] = {
      {"central on", {{"enabled", true}, {"uri", "postgresql://qa/torque"}}, true},
      {"central off", {{"enabled", false}}, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Station station(20, 4, c.central);
    std::mutex heard_mutex;
    std::vector<std::uint64_t> heard;  // the version store.json held when the listener heard
    set_store_listener([&](Host&, const Json& central) {
      EXPECT_EQ(central, c.central) << c.what;
      std::lock_guard lock(heard_mutex);
      heard.push_back(Json::parse(read_bytes(dir.path() / "store.json"))["prefs"]["version"].get<std::uint64_t>());
    });
    testing::FakeHost host;
    {
      StoreJournal journal(never_folded());
      journal.load(dir.path());
      for (std::uint64_t v = 0; v <= 5; ++v) ASSERT_TRUE(station.save(journal, dir.path(), v, &host).ok()) << c.what;
      journal.wait_idle();
      std::lock_guard lock(heard_mutex);
      ASSERT_FALSE(heard.empty()) << c.what;
      if (c.reads) {
        EXPECT_EQ(heard.back(), 5u) << c.what;
        EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end())) << c.what;
      } else {
        EXPECT_EQ(heard, std::vector<std::uint64_t>(6, 0)) << c.what << ": heard at once, store.json not folded";
      }
    }
    set_store_listener(nullptr);
  }
}

TEST(StoreJournal, CloseFoldsTheJournalIntoStoreJson) {
  TempDir dir;
  Station station(30);
  {
    StoreJournal journal(never_folded());
    journal.load(dir.path());
    for (std::uint64_t v = 0; v <= 5; ++v) ASSERT_TRUE(station.save(journal, dir.path(), v).ok());
    ASSERT_TRUE(fs::exists(dir.path() / "store.journal"));
    ASSERT_TRUE(journal.close().ok());
  }
  // What an older version reads: store.json alone.
  EXPECT_EQ(read_bytes(dir.path() / "store.json"), station.text_at(5));
  EXPECT_FALSE(fs::exists(dir.path() / "store.journal"));
}

TEST(StoreJournal, AStoreWithoutJournalLoadsAsItIsAndIsLeftAlone) {
  TempDir dir;
  Station station(10);
  const std::string today = station.text_at(3);
  std::ofstream(dir.path() / "store.json", std::ios::binary) << today;
  EXPECT_EQ(loaded_text(dir.path()), today);
  EXPECT_EQ(read_bytes(dir.path() / "store.json"), today);
  EXPECT_FALSE(fs::exists(dir.path() / "store.journal"));
}

// A store with journal as a kill during the last save left it: the entry is
// cut at every byte, and the load gives the save before, and no complaint.
TEST(StoreJournal, ALastEntryCutAnywhereIsIgnored) {
  TempDir dir;
  Station station(6, 1);
  std::uint64_t before = 0;
  {
    StoreJournal journal(never_folded());
    journal.load(dir.path());
    for (std::uint64_t v = 0; v <= 3; ++v) ASSERT_TRUE(station.save(journal, dir.path(), v).ok());
    before = journal.journal_bytes();
    ASSERT_TRUE(station.save(journal, dir.path(), 4).ok());
  }
  const std::string store = read_bytes(dir.path() / "store.json");
  const std::string whole = read_bytes(dir.path() / "store.journal");
  ASSERT_GT(whole.size(), before);
  for (std::uint64_t cut = before; cut < whole.size(); ++cut) {
    TempDir copy;
    std::ofstream(copy.path() / "store.json", std::ios::binary) << store;
    std::ofstream(copy.path() / "store.journal", std::ios::binary) << whole.substr(0, cut);
    JournalLoad loaded;
    ASSERT_EQ(loaded_text(copy.path(), &loaded), station.text_at(3)) << "cut at " << cut;
    ASSERT_FALSE(loaded.journal_set_aside) << "cut at " << cut << ": " << *loaded.journal_set_aside;
  }
}

std::vector<std::string> kept_journals(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("store.journal.corrupt-"))
      names.push_back(entry.path().filename().string());
  return names;
}

// A payload with its entry header, as the journal writes one.
std::string entry_of(const std::string& payload) {
  const std::string_view parts[] = {payload};
  char hash[17];
  std::snprintf(hash, sizeof hash, "%llx", static_cast<unsigned long long>(identity_of(parts).hash));
  return "entry " + std::to_string(payload.size()) + " " + hash + "\n" + payload;
}

// Journals no kill can leave: the load applies the whole entries before the
// fault, keeps the journal aside under a name of its own and says why.
TEST(StoreJournal, ADamagedJournalIsKeptAsideAndTheSavesBeforeTheFaultLoad) {
  TempDir dir;
  Station station(6, 1);
  std::uint64_t second_entry = 0;
  {
    StoreJournal journal(never_folded());
    journal.load(dir.path());
    for (std::uint64_t v = 0; v <= 2; ++v) ASSERT_TRUE(station.save(journal, dir.path(), v).ok());
    second_entry = journal.journal_bytes();
    ASSERT_TRUE(station.save(journal, dir.path(), 3).ok());
  }
  const std::string store = read_bytes(dir.path() / "store.json");
  const std::string whole = read_bytes(dir.path() / "store.journal");
  const std::string first_entries = whole.substr(0, second_entry);
  std::string flipped = whole;
  flipped[second_entry + 40] ^= 0x20;  // inside the last entry's text, with more after it
  flipped += entry_of("H 1\n{T 1\n}");

  struct Case {
    const char* what;
    std::string journal;
    std::uint64_t version;  // of the document the load gives
    const char* reason;
  };
  const Case cases[] = {
      {"a changed byte", flipped, 2, "does not match its hash"},
      {"garbage after the entries", first_entries + "garbage\n and more", 2, "header does not read"},
      {"an entry of a terabyte", first_entries + "entry 1099511627776 0\n" + std::string(64, 'x'), 2,
       "past the bound"},
      {"a place outside store.json", first_entries + entry_of("H 1\n{T 1\n}S 999999 10\n"), 2,
       "lies outside the files"},
      {"a document that is not JSON", first_entries + entry_of("H 1\n{T 1\n]N 3\nabc"), 2, "not JSON"},
      {"an unknown piece", first_entries + entry_of("H 1\n{T 1\n}Q 3\nabc"), 2, "does not read"},
  };
  for (const Case& c : cases) {
    TempDir copy;
    std::ofstream(copy.path() / "store.json", std::ios::binary) << store;
    std::ofstream(copy.path() / "store.journal", std::ios::binary) << c.journal;
    JournalLoad loaded;
    EXPECT_EQ(loaded_text(copy.path(), &loaded), station.text_at(c.version)) << c.what;
    ASSERT_TRUE(loaded.journal_set_aside) << c.what;
    EXPECT_NE(loaded.journal_set_aside->find(c.reason), std::string::npos) << c.what << ": " << *loaded.journal_set_aside;
    const auto kept = kept_journals(copy.path());
    ASSERT_EQ(kept.size(), 1u) << c.what;
    EXPECT_EQ(read_bytes(copy.path() / kept[0]), c.journal) << c.what;
    EXPECT_NE(loaded.journal_set_aside->find(kept[0]), std::string::npos) << c.what;
  }
}

TEST(StoreJournal, AJournalOfAnotherStoreAddsNothing) {
  TempDir dir;
  Station station(6, 1);
  {
    StoreJournal journal(never_folded());
    journal.load(dir.path());
    for (std::uint64_t v = 0; v <= 2; ++v) ASSERT_TRUE(station.save(journal, dir.path(), v).ok());
  }
  // store.json replaced since (an older version saved it whole).
  std::ofstream(dir.path() / "store.json", std::ios::binary) << station.text_at(7);
  JournalLoad loaded;
  EXPECT_EQ(loaded_text(dir.path(), &loaded), station.text_at(7));
  EXPECT_FALSE(fs::exists(dir.path() / "store.journal"));
}

TEST(StoreJournal, AJournalOfAStoreKeptAsideIsKeptBesideIt) {
  TempDir dir;
  Station station(6, 1);
  {
    StoreJournal journal(never_folded());
    journal.load(dir.path());
    for (std::uint64_t v = 0; v <= 2; ++v) ASSERT_TRUE(station.save(journal, dir.path(), v).ok());
  }
  const std::string journal_text = read_bytes(dir.path() / "store.journal");
  std::ofstream(dir.path() / "store.json", std::ios::binary) << "{\"records\":[";  // cut short
  StoreJournal journal(never_folded());
  JournalLoad loaded = journal.load(dir.path());
  ASSERT_TRUE(loaded.store.set_aside);
  ASSERT_TRUE(loaded.journal_set_aside);
  const auto kept = kept_journals(dir.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_bytes(dir.path() / kept[0]), journal_text);
  EXPECT_FALSE(fs::exists(dir.path() / "store.journal"));
}

// A disk that fills: the save that does not fit fails with the system's
// text, what it wrote of its entry goes, and every acknowledged save loads.
TEST(StoreJournal, AFullDiskFailsTheSaveAndLosesNothingAcknowledged) {
  TempDir home;
  const fs::path dir = home.path() / "store";
  fs::create_directories(dir);
  PrivateTmpfs disk(dir, "size=256k");
  if (disk.path().empty()) GTEST_SKIP() << "a private tmpfs needs root";
  Station station(40, 8);
  StoreJournal journal(never_folded());
  journal.load(disk.path());
  std::uint64_t acknowledged = 0;
  std::string failure;
  for (std::uint64_t v = 0; v < 2000; ++v) {
    Result<Done> saved = station.save(journal, disk.path(), v);
    if (!saved.ok()) {
      failure = saved.error();
      break;
    }
    acknowledged = v;
  }
  ASSERT_EQ(failure, "No space left on device");
  EXPECT_EQ(size_on_disk(disk.path() / "store.journal"), journal.journal_bytes());
  EXPECT_FALSE(fs::exists(disk.path() / "store.json.tmp"));
  StoreJournal reader(never_folded());
  JournalLoad read = reader.load(disk.path());
  EXPECT_EQ(read.store.text, station.text_at(acknowledged));
  EXPECT_FALSE(read.journal_set_aside);
}

// The child saves version after version through a journal folded often,
// and says each acknowledged version on a pipe; it is killed at a moment
// that moves through its appends, folds and renames. The store it leaves
// loads as the last acknowledged version, or the one after it whose save
// was under way.
TEST(StoreJournal, KillsTimedIntoWritesLoseNothingAcknowledged) {
  constexpr int kKills = 1000;
  std::mt19937 random(35);
  TempDir dir;
  Station station(12, 6);
  std::uint64_t last = 0;  // the version the store holds
  {
    StoreJournal journal(never_folded());
    journal.load(dir.path());
    ASSERT_TRUE(station.save(journal, dir.path(), 0).ok());
  }
  int loaded_newer = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const std::uint64_t from = last + 1;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_ends[0]);
      JournalBounds bounds;
      bounds.fold_after_bytes = 3000;  // a fold every few saves
      StoreJournal journal(bounds);
      JournalLoad loaded = journal.load(dir.path());
      if (loaded.store.text != station.text_at(last)) ::_exit(2);
      for (std::uint64_t v = from;; ++v) {
        if (!station.save(journal, dir.path(), v).ok()) ::_exit(3);
        if (::write(pipe_ends[1], &v, sizeof v) != sizeof v) ::_exit(4);
      }
    }
    ::close(pipe_ends[1]);
    // Waits for a few acknowledged saves, then a moment more, then kills.
    const int saves = std::uniform_int_distribution<int>(1, 8)(random);
    std::uint64_t acknowledged = last;
    for (int n = 0; n < saves; ++n) ASSERT_EQ(::read(pipe_ends[0], &acknowledged, sizeof acknowledged), 8) << kill;
    ::usleep(std::uniform_int_distribution<unsigned>(0, 1500)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
    std::uint64_t more;
    while (::read(pipe_ends[0], &more, sizeof more) == sizeof more) acknowledged = more;
    ::close(pipe_ends[0]);

    StoreJournal journal(never_folded());
    JournalLoad loaded = journal.load(dir.path());
    ASSERT_FALSE(loaded.store.set_aside) << kill;
    ASSERT_FALSE(loaded.journal_set_aside) << kill << ": " << *loaded.journal_set_aside;
    ASSERT_TRUE(check_json_text(loaded.store.text).ok()) << kill;
    const std::uint64_t version = Json::parse(loaded.store.text)["prefs"]["version"].get<std::uint64_t>();
    ASSERT_GE(version, acknowledged) << "kill " << kill << " lost an acknowledged save";
    ASSERT_LE(version, acknowledged + 1) << kill;
    ASSERT_EQ(loaded.store.text, station.text_at(version)) << kill;
    loaded_newer += version > acknowledged;
    last = version;
  }
  // Some kills came while a save was being written (and some of those
  // after its entry was whole).
  RecordProperty("saves_under_way_that_loaded", loaded_newer);
}

}  // namespace
}  // namespace tl2
