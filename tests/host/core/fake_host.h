#pragma once
// Test helpers: a Host with scripted dialog answers and recorded calls, and
// scratch folders.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "file_contents.h"
#include "host.h"

namespace tl2::testing {

class FakeHost : public Host {
 public:
  SaveChoice next_choice{SaveChoice::Kind::cancelled, {}};
  std::optional<std::string> data_dir;
  std::vector<std::string> dialogs;  // default names the dialog was shown with
  int quit_status = -1;
  bool replace_answer = false;
  std::vector<std::vector<std::string>> replace_questions;  // paths of each question asked

  void emit(const std::string&, const Json&) override {}
  SaveChoice ask_save_path(const std::string& default_name, const std::string&,
                           const std::string&) override {
    dialogs.push_back(default_name);
    return next_choice;
  }
  bool confirm_replace(const std::vector<std::string>& paths) override {
    replace_questions.push_back(paths);
    return replace_answer;
  }
  Result<Done> print_page() override { return Done{}; }
  void quit(int status) override { quit_status = status; }
  std::optional<std::string> user_data_dir() override { return data_dir; }
};

// A fresh empty folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tl2-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tl2::testing
