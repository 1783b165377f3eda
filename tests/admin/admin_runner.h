// Runs the built ordav-admin as a separate process, the way an administrator or a
// script does, and keeps what it printed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/common/files.h"

namespace admin_test {

struct AdminRun {
  int status = -1;
  std::string out;
  std::string err;
};

using testfiles::read_file;
using testfiles::Scratch;

// A started tool that has not been waited for yet, so several can run at once.
class Started {
 public:
  Started(const std::vector<std::string>& arguments, const std::string& input,
          const std::string& data_home);
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  AdminRun wait();

 private:
  pid_t pid_ = -1;
  Scratch folder_{"admin-run"};
};

// Runs `ordav-admin ARGUMENTS` with `input` on standard input and no terminal, with
// XDG_DATA_HOME pointing at `data_home` (so the default store lies there) and waits.
AdminRun run_admin(const std::vector<std::string>& arguments, const std::string& input = "",
                   const std::string& data_home = "/nonexistent");

}  // namespace admin_test
