#include "central_commands.h"

#include "central_reads.h"
#include "keyring.h"
#include "store_listener.h"

namespace tl2::central {

namespace {

std::string text_arg(const Json& args, const char* key) { return args.at(key).get<std::string>(); }

}  // namespace

void add_central_commands(CommandTable& table, std::shared_ptr<CentralSync> sync) {
  // The reads' connection lost: the sync is woken, so its status catches up.
  auto reads = std::make_shared<CentralReads>([sync] { sync->sync_now(); });
  set_store_listener([sync, reads](Host& host, const Json& central) {
    sync->store_seen(host, central);
    reads->store_seen(central);
  });

  // Both answer from memory: the sync's thread does the work.
  table.add({"central_status", Runs::on_ui_thread, {},
             [sync](CommandContext&, const Json&) { return Reply::ok(status_json(sync->status())); }});
  table.add({"central_sync_now", Runs::on_ui_thread, {}, [sync](CommandContext&, const Json&) {
               sync->sync_now();
               return Reply::ok(status_json(sync->status()));
             }});

  // Reaches the server (bounded by the connect timeout) on the worker pool.
  table.add({"central_test",
             Runs::in_background,
             {{"uri", ArgType::string}, {"station", ArgType::string}, {"password", ArgType::string}},
             [](CommandContext&, const Json& args) {
               const ConnectionCheck v = test_connection(text_arg(args, "uri"), text_arg(args, "station"),
                                                 text_arg(args, "password"));
               OrderedJson answer = OrderedJson::object();
               answer["code"] = outcome_code(v.outcome);
               answer["detail"] = v.outcome == Outcome::ready ? std::string() : v.detail;
               answer["unverified"] = v.unverified;
               return Reply::ok(std::move(answer));
             }});

  table.add({"central_save_password",
             Runs::in_background,
             {{"uri", ArgType::string}, {"station", ArgType::string}, {"password", ArgType::string}},
             [sync](CommandContext&, const Json& args) {
               const std::string station = station_in_effect(text_arg(args, "station"), text_arg(args, "uri"));
               const KeyringWrite w = keyring_save(text_arg(args, "uri"), station, text_arg(args, "password"));
               OrderedJson answer = OrderedJson::object();
               answer["stored"] = w.stored;
               if (!w.stored) answer["reason"] = w.reason;
               // A new password may let a refused sync in.
               if (w.stored) sync->sync_now();
               return Reply::ok(std::move(answer));
             }});

  // The all-stations reads, on the worker pool, on their own connection.
  using Read = Reply (CentralReads::*)(const Json&);
  const std::pair<const char*, Read> kReads[] = {{"central_count", &CentralReads::count},
                                                 {"central_rows", &CentralReads::rows},
                                                 {"central_stats", &CentralReads::stats},
                                                 {"central_facets", &CentralReads::facets},
                                                 {"central_row_details", &CentralReads::details},
                                                 {"central_plan", &CentralReads::plan},
                                                 {"central_plan_save", &CentralReads::plan_save},
                                                 {"central_tools", &CentralReads::tools},
                                                 {"central_record_tool", &CentralReads::record_tool}};
  for (const auto& [name, read] : kReads)
    table.add({name, Runs::in_background, {},
               [reads, read = read](CommandContext&, const Json& args) { return ((*reads).*read)(args); }});
}

}  // namespace tl2::central
