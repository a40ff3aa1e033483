#pragma once
// Runs a page request: resolves the command, then runs it at once on the UI
// thread or as a task on the worker pool. Replies go back on the UI thread, in
// the order the commands finish.
#include <functional>
#include <string_view>

#include "command_table.h"

namespace tl2 {

// Where background commands run.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void run(std::function<void()> task) = 0;
};

// Hands a function to the UI thread's loop. Callable from any thread.
class UiPoster {
 public:
  virtual ~UiPoster() = default;
  virtual void post(std::function<void()> work) = 0;
};

using Answer = std::function<void(const Reply&)>;

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, CommandContext context, TaskRunner& pool, UiPoster& ui)
      : table_(table), context_(context), pool_(pool), ui_(ui) {}

  // Called on the UI thread. `answer` is called exactly once, on the UI thread.
  void dispatch(std::string_view name, const Json& args, Answer answer);

 private:
  Reply run_guarded(const Command& command, const Json& args);

  const CommandTable& table_;
  CommandContext context_;
  TaskRunner& pool_;
  UiPoster& ui_;
};

}  // namespace tl2
