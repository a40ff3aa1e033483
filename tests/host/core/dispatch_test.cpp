#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "app_state.h"
#include "dispatcher.h"
#include "fake_host.h"
#include "host_commands.h"
#include "worker_pool.h"

namespace tl2 {
namespace {

using testing::FakeHost;

// Collects work for the "UI thread"; the test drains it on its own thread.
class QueueUi : public UiPoster {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ready_.notify_all();
  }
  void run_one() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty(); });
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

// A gate a background command waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

struct DispatchFixture : ::testing::Test {
  FakeHost host;
  AppState state;
  WorkerPool pool{2};
  QueueUi ui;
  CommandTable table;
  int runs = 0;

  void add_recorder(const std::string& name, std::vector<ArgSpec> args) {
    table.add({name, Runs::on_ui_thread, std::move(args), [this](CommandContext&, const Json&) {
                 ++runs;
                 return Reply::ok("ran");
               }});
  }
  Reply call(const std::string& name, const Json& args) {
    Dispatcher dispatcher(table, {host, state}, pool, ui);
    std::optional<Reply> reply;
    dispatcher.dispatch(name, args, [&](const Reply& r) { reply = r; });
    EXPECT_TRUE(reply.has_value()) << "a quick command answers before dispatch returns";
    return reply.value_or(Reply::fail("no reply"));
  }
};

TEST_F(DispatchFixture, RejectsUnknownAndWrongCaseNamesWithoutRunning) {
  add_recorder("save_store", {{"data", ArgType::any}});
  for (const char* name : {"Save_Store", "SAVE_STORE", "save_stores", ""}) {
    Reply reply = call(name, {{"data", 1}});
    EXPECT_FALSE(reply.is_ok());
    EXPECT_NE(reply.error().find(std::string("command ") + name), std::string::npos) << reply.error();
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(DispatchFixture, RejectsMissingOrIllTypedArgumentsBeforeRunning) {
  add_recorder("save_files", {{"defaultName", ArgType::string}, {"files", ArgType::array_of_strings}});
  struct Case {
    Json args;
    std::string argument;
  } cases[] = {
      {Json::object(), "defaultName"},
      {Json(nullptr), "defaultName"},
      {{{"defaultName", 5}, {"files", Json::array()}}, "defaultName"},
      {{{"defaultName", "a.png"}}, "files"},
      {{{"defaultName", "a.png"}, {"files", "QQ=="}}, "files"},
      {{{"defaultName", "a.png"}, {"files", {"QQ==", 7}}}, "files"},
  };
  for (const Case& c : cases) {
    Reply reply = call("save_files", c.args);
    ASSERT_FALSE(reply.is_ok()) << c.args;
    EXPECT_NE(reply.error().find(c.argument), std::string::npos) << reply.error();
    EXPECT_NE(reply.error().find("save_files"), std::string::npos) << reply.error();
  }
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(call("save_files", {{"defaultName", "a"}, {"files", Json::array()}, {"extra", 1}}).is_ok());
  EXPECT_EQ(runs, 1);
}

TEST_F(DispatchFixture, SaveStoreWithoutDataLeavesTheStoreUntouched) {
  testing::TempDir home;
  host.data_dir = home.path().string();
  table = make_command_table();
  ASSERT_TRUE(call("save_store", {{"data", {{"kept", true}}}}).is_ok());
  Reply rejected = call("save_store", Json::object());
  EXPECT_FALSE(rejected.is_ok());
  Reply loaded = call("load_store", Json::object());
  EXPECT_EQ(loaded.value(), Json({{"kept", true}}));
}

TEST_F(DispatchFixture, BackgroundRepliesArriveInFinishingOrder) {
  Gate slow_gate;
  table.add({"slow", Runs::in_background, {}, [&](CommandContext&, const Json&) {
               slow_gate.wait();
               return Reply::ok("slow");
             }});
  table.add({"quick", Runs::in_background, {}, [](CommandContext&, const Json&) {
               return Reply::ok("quick");
             }});
  table.add({"broken", Runs::in_background, {}, [](CommandContext&, const Json&) -> Reply {
               throw std::runtime_error("port vanished");
             }});
  Dispatcher dispatcher(table, {host, state}, pool, ui);
  std::vector<std::string> answers;
  auto record = [&](const Reply& r) { answers.push_back(r.is_ok() ? r.value().get<std::string>() : r.error()); };
  dispatcher.dispatch("slow", Json::object(), record);
  dispatcher.dispatch("quick", Json::object(), record);
  EXPECT_TRUE(answers.empty()) << "background replies come through the UI queue";
  ui.run_one();
  slow_gate.release();
  ui.run_one();
  dispatcher.dispatch("broken", Json::object(), record);
  ui.run_one();
  EXPECT_EQ(answers, (std::vector<std::string>{"quick", "slow", "port vanished"}));
}

TEST_F(DispatchFixture, ExitAppQuitsWithStatusZero) {
  table = make_command_table();
  EXPECT_TRUE(call("exit_app", Json::object()).is_ok());
  EXPECT_EQ(host.quit_status, 0);
}

TEST(CommandTable, HoldsTheElevenCommandsWithTheirThreads) {
  CommandTable table = make_command_table();
  std::map<std::string, Runs> expected = {
      {"detect_wrench", Runs::in_background}, {"upload_records", Runs::in_background},
      {"sync_time", Runs::in_background},     {"read_time", Runs::in_background},
      {"load_store", Runs::on_ui_thread},     {"save_store", Runs::on_ui_thread},
      {"save_file", Runs::in_background},     {"save_files", Runs::in_background},
      {"list_printers", Runs::on_ui_thread},  {"print_page", Runs::on_ui_thread},
      {"exit_app", Runs::on_ui_thread}};
  std::map<std::string, Runs> actual;
  for (const Command& c : table.commands()) actual.emplace(c.name, c.runs);
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(table.commands().size(), 11u);
}

}  // namespace
}  // namespace tl2
