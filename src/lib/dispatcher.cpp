#include "dispatcher.h"

#include <exception>
#include <memory>

namespace tl2 {

void Dispatcher::dispatch(std::string_view name, const Json& args, Answer answer) {
  auto resolved = table_.resolve(name, args);
  if (auto* rejection = std::get_if<std::string>(&resolved)) {
    answer(Reply::fail(*rejection));
    return;
  }
  const Command& command = *std::get<const Command*>(resolved);
  if (command.runs == Runs::on_ui_thread) {
    answer(run_guarded(command, args));
    return;
  }
  pool_.run([this, &command, args, answer = std::move(answer)]() mutable {
    auto reply = std::make_shared<Reply>(run_guarded(command, args));
    ui_.post([reply, answer = std::move(answer)] { answer(*reply); });
  });
}

// A command that throws fails with the exception's text, so the page always
// gets an answer and the host keeps serving.
Reply Dispatcher::run_guarded(const Command& command, const Json& args) {
  try {
    return command.run(context_, args);
  } catch (const std::exception& e) {
    return Reply::fail(e.what());
  } catch (...) {
    return Reply::fail("command " + command.name + " failed");
  }
}

}  // namespace tl2
