#include "host_commands.h"

#include <memory>

#include "file_saving.h"
#include "posted_commands.h"
#include "printers.h"
#include "store.h"
#include "store_journal.h"
#include "store_listener.h"
#include "store_runs.h"
#include "wrench_commands.h"

namespace tl2 {

namespace {

std::string text_arg(const Json& args, const char* key) { return args.at(key).get<std::string>(); }

}  // namespace

void add_host_commands(CommandTable& table, std::shared_ptr<StoreJournal> journal) {
  // The store is read and written in the order the page asks, off the
  // window's thread: a document of tens of thousands of records takes a
  // few hundred milliseconds to read, parse and write. Saves go through the
  // store's journal (see StoreJournal), which the load folds in.
  table.add({"load_store", Runs::in_order, {},
             [journal](CommandContext& c, const Json&) {
               Result<std::filesystem::path> dir = resolve_store_dir(c.host.user_data_dir());
               if (!dir.ok()) return Reply::fail(dir.error());
               JournalLoad loaded = journal->load(dir.value());
               if (loaded.store.set_aside) return Reply::fail(*loaded.store.set_aside);
               tell_store_listener_of_text(c.host, loaded.store.text);
               return Reply::ok_json_text(std::move(loaded.store.text));
             }});

  table.add({"save_store", Runs::in_order, {{"data", ArgType::any}},
             [journal](CommandContext& c, const Json& args) {
               Result<std::filesystem::path> dir = resolve_store_dir(c.host.user_data_dir());
               if (!dir.ok()) return Reply::fail(dir.error());
               const std::string text = store_text(args.at("data"));
               const std::string_view parts[] = {text};
               if (auto saved = journal->save_whole(dir.value(), parts); !saved.ok()) return Reply::fail(saved.error());
               tell_store_listener(c.host, args.at("data"));
               return Reply::ok(nullptr);
             }});

  // The same document sent in runs of records (see StoreRuns): a message
  // with "runs" only brings runs for the save that follows; one with
  // "document" and "order" too is the save, written from the runs' texts.
  // A save naming runs not held writes nothing and answers {"missing": keys}:
  // the page sends those runs and the document again.
  auto runs = std::make_shared<StoreRuns>();
  table.add({"save_store_runs", Runs::in_order, {{"runs", ArgType::any}},
             [runs, journal](CommandContext& c, const Json& args) {
               if (auto taken = runs->take(args.at("runs")); !taken.ok()) return Reply::fail(taken.error());
               if (!args.contains("document")) return Reply::ok(nullptr);
               const Json order = args.value("order", Json());
               if (auto missing = runs->missing(order); !missing.empty()) return Reply::ok(Json{{"missing", missing}});
               auto parts = runs->document(args.at("document"), order);
               if (!parts.ok()) return Reply::fail(parts.error());
               Result<std::filesystem::path> dir = resolve_store_dir(c.host.user_data_dir());
               if (!dir.ok()) return Reply::fail(dir.error());
               if (auto saved = journal->save(&c.host, dir.value(), runs->last()); !saved.ok())
                 return Reply::fail(saved.error());
               return Reply::ok(nullptr);
             }});

  // Before the page writes back a document it had to repair: the original
  // stays beside the store.
  table.add({"keep_store_copy", Runs::in_order, {},
             [](CommandContext& c, const Json&) { return keep_store_copy(c.host); }});

  table.add({"save_file",
             Runs::in_background,
             {{"defaultName", ArgType::string},
              {"data", ArgType::string},
              {"filterName", ArgType::string},
              {"ext", ArgType::string}},
             [](CommandContext& c, const Json& args) {
               return save_file(c.host, text_arg(args, "defaultName"), text_arg(args, "data"),
                                text_arg(args, "filterName"), text_arg(args, "ext"));
             }});

  table.add({"save_files",
             Runs::in_background,
             {{"defaultName", ArgType::string},
              {"files", ArgType::array_of_strings},
              {"filterName", ArgType::string},
              {"ext", ArgType::string}},
             [](CommandContext& c, const Json& args) {
               return save_files(c.host, text_arg(args, "defaultName"),
                                 args.at("files").get<std::vector<std::string>>(),
                                 text_arg(args, "filterName"), text_arg(args, "ext"));
             }});

  table.add({"list_printers", Runs::on_ui_thread, {},
             [](CommandContext&, const Json&) { return Reply::ok(list_printers()); }});

  table.add({"print_page", Runs::on_ui_thread, {}, [](CommandContext& c, const Json&) {
               if (auto started = c.host.print_page(); !started.ok()) return Reply::fail(started.error());
               return Reply::ok(nullptr);
             }});

  table.add({"exit_app", Runs::on_ui_thread, {}, [](CommandContext& c, const Json&) {
               c.host.quit(0);
               return Reply::ok(nullptr);
             }});
}

CommandTable make_command_table(std::shared_ptr<StoreJournal> journal) {
  CommandTable table;
  add_host_commands(table, std::move(journal));
  add_wrench_commands(table);
  add_posted_commands(table);
  return table;
}

}  // namespace tl2
