// Runs the built ordav-admin as a separate process, the way an administrator or a
// script does, and keeps what it printed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace admin_test {

struct AdminRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A fresh folder, removed with everything in it when the object goes.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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
  std::string folder_;
};

// Runs `ordav-admin ARGUMENTS` with `input` on standard input and no terminal, with
// XDG_DATA_HOME pointing at `data_home` (so the default store lies there) and waits.
AdminRun run_admin(const std::vector<std::string>& arguments, const std::string& input = "",
                   const std::string& data_home = "/nonexistent");

std::string read_file(const std::string& path);

}  // namespace admin_test
