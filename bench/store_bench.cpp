// The store's saves at 65,535 and 1,000,000 records: a note edit (one
// changed run of 1,024 records and the order of all runs) from the message
// to durable on disk, before (store.json rewritten and synced per save) and
// with the journal; the host's CPU on the request lane and over a series of
// edits with the background folds; the fold's own time; the load.
//   build/bench/store_bench [records...]   (in a folder on the disk under test)
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "store.h"
#include "store_journal.h"
#include "store_runs.h"

namespace {

namespace fs = std::filesystem;
using tl2::Json;

// Measures two ways of saving one store against each other, with a page simulated in memory as the
// source of the edits. Page builds the record text and hands out runs under keys, StoreRuns takes
// them and joins them with the order, and the result goes to a whole-file write first, then to a
// journal. Both halves share one Page and one temporary folder, so the second half loads the
// store.json that the first one left. Timer brackets each step and Figures condenses the spans
// into medians, shares and maxima.
constexpr std::size_t kRecordsPerRun = 1024;

double now_ms(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Differences in milliseconds. lane_cpu covers only the thread that asks, process_cpu the threads
// of the whole process, so work done in the background shows up only in the latter.
struct Span {
  double wall = 0, lane_cpu = 0, process_cpu = 0;
};
class Timer {
 public:
  Timer()
      : wall_(now_ms(CLOCK_MONOTONIC)), lane_(now_ms(CLOCK_THREAD_CPUTIME_ID)),
        process_(now_ms(CLOCK_PROCESS_CPUTIME_ID)) {}
  Span span() const {
    return {now_ms(CLOCK_MONOTONIC) - wall_, now_ms(CLOCK_THREAD_CPUTIME_ID) - lane_,
            now_ms(CLOCK_PROCESS_CPUTIME_ID) - process_};
  }

 private:
  double wall_, lane_, process_;
};

// A record as the store file writes it (keys sorted), the note `note`.
std::string record_text(std::size_t i, const std::string& note) {
  // The note goes in without JSON escaping and snprintf cuts the text at 399 characters, so notes
  // must stay short and free of quotes and backslashes.
  char text[400];
  std::snprintf(text, sizeof text,
                R"({"actualAngle":%d,"actualTorque":%d,"angleTorque":%d,"d":%zu,)"
                R"("dev":{"minPercent":5,"model":4,"range":135,"serial":"SN"},"h":%zu,"id":"%010zx%06zx",)"
                R"("mi":%zu,"mo":%zu,"mode":%zu,"note":"%s","presetAngle":%d,"presetTorque":%zu,"s":%zu,"unit":%d,"y":%zu})",
                i % 3 == 2 ? 905 : 0, i % 997 == 0 ? 65535 : int(590 + i % 50), i % 3 == 2 ? 600 : 0, 1 + i % 28,
                i % 24, 0x18cc6a2b000 + i * 401, (i * 2654435761u) % 2176782336u, (i >> 5) % 60, 1 + i % 12, i % 3,
                note.c_str(), i % 3 == 2 ? 900 : 0, 600 + i % 400, (i >> 11) % 60, i % 4 == 1 ? 1 : 0, 2020 + i % 6);
  return text;
}

// runs[i] and keys[i] belong together. A run is its records joined by commas, without brackets
// around them, and a key stands for one state of a run: changed text gets a fresh number from
// next_key.
struct Page {
  std::vector<std::string> runs;
  std::vector<std::string> keys;
  std::size_t next_key = 0;
  Json members = {{"company", {{"name", "Werk 3"}}}, {"deleted", Json::array()}, {"prefs", {{"lang", "de"}}},
                  {"print", Json::object()}};

  explicit Page(std::size_t records) {
    // The last run may be short: 65,535 records give 64 runs, the last with 1,023 records.
    for (std::size_t start = 0; start < records; start += kRecordsPerRun) {
      std::string run;
      for (std::size_t i = start; i < std::min(records, start + kRecordsPerRun); ++i)
        run += (i > start ? "," : "") + record_text(i, i % 10 == 0 ? "checked" : "");
      runs.push_back(std::move(run));
      keys.push_back("r" + std::to_string(next_key++));
    }
  }
  Json all_runs() const {
    Json sent = Json::object();
    for (std::size_t i = 0; i < runs.size(); ++i) sent[keys[i]] = runs[i];
    return sent;
  }
  Json order() const { return Json(keys); }
  // A note edit: the first record of run `at` gets a new note; its run a new key.
  Json edit(std::size_t at, std::size_t edit) {
    const std::size_t first = at * kRecordsPerRun;
    std::string& run = runs[at];
    // "},{" occurs only between two records, as the inner "dev" object is followed by a comma and
    // a key. The + 1 takes in the first record's closing brace and leaves the comma; a run of one
    // record is replaced whole.
    const std::size_t end = run.find("},{") == std::string::npos ? run.size() : run.find("},{") + 1;
    run.replace(0, end, record_text(first, "edit " + std::to_string(edit)));
    keys[at] = "r" + std::to_string(next_key++);
    return {{keys[at], run}};
  }
};

struct Figures {
  std::vector<double> wall, lane_cpu;
  void add(const Span& s) {
    wall.push_back(s.wall);
    lane_cpu.push_back(s.lane_cpu);
  }
  // Takes a copy, so sorting leaves the saves in the order they were made. With an even count it
  // picks the upper middle: of 10 values, the sixth smallest.
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  // Truncates to an index: 30 values at 0.95 give 28.5, so index 28, the second largest. With 10
  // values it is index 9, the maximum itself.
  static double share(std::vector<double> v, double at) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(at * v.size()))];
  }
  static double max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
  void print(const char* what) const {
    const auto over = std::count_if(wall.begin(), wall.end(), [](double ms) { return ms > 50; });
    std::printf("  %-44s wall median %6.1f, p95 %6.1f, max %6.1f ms (%ld over 50 ms); lane CPU median %5.1f, p95 %5.1f, "
                "max %5.1f ms (%zu saves)\n",
                what, median(wall), share(wall, 0.95), max(wall), static_cast<long>(over), median(lane_cpu),
                share(lane_cpu, 0.95), max(lane_cpu), wall.size());
  }
};

void bench(std::size_t records, std::size_t edits) {
  // mkdtemp writes the folder's name into this array, so it can't be a string literal. The
  // relative pattern puts the folder in the working directory, which decides the disk measured.
  char pattern[] = "store-bench-XXXXXX";
  const fs::path dir = fs::absolute(mkdtemp(pattern));
  Page page(records);
  std::printf("%zu records, %zu runs, store.json ", records, page.runs.size());

  // Before: every save rewrites and syncs the whole store.json.
  {
    tl2::StoreRuns held;
    held.take(page.all_runs());
    auto parts = held.document(page.members, page.order());
    tl2::save_store_text(dir, parts.value());
    std::printf("%.1f MiB\n", fs::file_size(dir / "store.json") / 1048576.0);
    Figures before;
    for (std::size_t e = 0; e < edits; ++e) {
      // Built before the timer starts, so the page's own text work isn't counted. The factor
      // scatters the edits: with 64 runs they hit runs 0, 47, 30 and so on.
      Json run = page.edit((e * 7919) % page.runs.size(), e);
      Timer timer;
      held.take(run);
      auto document = held.document(page.members, page.order());
      tl2::save_store_text(dir, document.value());
      before.add(timer.span());
    }
    before.print("before: note edit, store.json rewritten");
    Timer load_timer;
    tl2::StoreLoad loaded = tl2::load_store_file(dir);
    const Span load = load_timer.span();
    std::printf("  %-44s wall %7.1f ms, CPU %6.1f ms (the read and the check)\n", "before: load", load.wall,
                load.lane_cpu);
  }

  // After: the journal.
  {
    tl2::StoreJournal journal;
    Timer load_timer;
    tl2::JournalLoad loaded = journal.load(dir);
    const Span load = load_timer.span();
    std::printf("  %-44s wall %7.1f ms, CPU %6.1f ms (the read, the check and the hash)\n", "after: load",
                load.wall, load.lane_cpu);
    // clear() alone may keep the buffer; shrink_to_fit() asks for it to be released, so that the
    // loaded text needn't stay in memory through the timed saves.
    loaded.store.text.clear();
    loaded.store.text.shrink_to_fit();

    // The page after a start: all runs under new keys, then its first edit.
    tl2::StoreRuns held;
    // Numbers continue from next_key, so no key from the first half comes back.
    for (std::size_t i = 0; i < page.keys.size(); ++i) page.keys[i] = "s" + std::to_string(page.next_key++);
    held.take(page.all_runs());
    {
      Json run = page.edit(page.runs.size() / 2, 0);
      Timer timer;
      held.take(run);
      // The returned document goes unused here; the journal gets held.last(), read after this
      // call.
      held.document(page.members, page.order());
      journal.save(nullptr, dir, held.last());
      Figures first;
      first.add(timer.span());
      first.print("after: first note edit after the load");
    }

    Figures after;
    const Timer series;
    const std::uint64_t folds_before = journal.folds();
    // Both edit counts main passes, 10 and 30, are raised to 400 here.
    const std::size_t many = std::max<std::size_t>(edits, 400);
    for (std::size_t e = 0; e < many; ++e) {
      Json run = page.edit((e * 7919) % page.runs.size(), e + 1);
      Timer timer;
      held.take(run);
      held.document(page.members, page.order());
      // Read just before the save: a different count afterwards means a fold ended in between,
      // while an equal one can't tell a running fold from none.
      const std::uint64_t folds_then = journal.folds();
      journal.save(nullptr, dir, held.last());
      after.add(timer.span());
      if (after.wall.back() > 50)
        std::printf("    (save %zu: %.1f ms, lane CPU %.1f ms, a fold %s)\n", e, after.wall.back(),
                    after.lane_cpu.back(), journal.folds() != folds_then ? "ended meanwhile" : "running or none");
    }
    // Must come before the span is taken, or the CPU time of a fold still running would be missing
    // from the total.
    journal.wait_idle();
    const Span total = series.span();
    after.print("after: note edit, appended to the journal");
    // The series timer spans the whole loop, so this figure also includes building the edits,
    // unlike the per-save times.
    std::printf("  %-44s %6.2f ms per edit over %zu edits with %llu folds in the background\n",
                "after: process CPU, folds included", total.process_cpu / many, many,
                static_cast<unsigned long long>(journal.folds() - folds_before));
    std::printf("  %-44s %.1f MiB\n", "after: journal at the end", journal.journal_bytes() / 1048576.0);

    // process_cpu is printed for this step, so the figure holds even if the work runs on another
    // thread.
    Timer fold_timer;
    journal.close();
    const Span fold = fold_timer.span();
    std::printf("  %-44s wall %7.1f ms, CPU %6.1f ms\n", "fold (at close): store.json written whole", fold.wall,
                fold.process_cpu);
  }
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {65535, 1000000};
  // Fewer edits for large stores, since each save in the first half writes the whole file.
  for (std::size_t records : sizes) bench(records, records >= 500000 ? 10 : 30);
  return 0;
}
