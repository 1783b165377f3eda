// Ways to make the real world fail for the code under test, without mocks: the
// kernel itself refuses the writes.
//
//   FileSizeLimit    every write past N bytes of a file fails (EFBIG), as on a full
//                    disk: the process's file-size limit, with SIGXFSZ ignored.
//   Unprivileged     the calling thread's file-system identity becomes an ordinary
//                    user's, so permission bits refuse it even when the tests run as
//                    root (they do in CI). Without root nothing changes: the bits
//                    already apply.
//   ScratchFolder    a folder of its own, removed with everything in it.
#pragma once

#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/files.h"

namespace faults {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit");
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

class Unprivileged {
 public:
  static constexpr uid_t kNobody = 65534;
  Unprivileged() {
    if (::geteuid() != 0) return;
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    // setfsuid answers with the previous identity: asking again tells whether it took.
    if (static_cast<uid_t>(::setfsuid(kNobody)) != kNobody)
      throw std::runtime_error("setfsuid did not take");
    changed_ = true;
  }
  ~Unprivileged() {
    if (!changed_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;

 private:
  bool changed_ = false;
};

using ScratchFolder = testfiles::Scratch;
using testfiles::read_file;
using testfiles::write_file;

// Everything in `folder`, by name.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace faults
