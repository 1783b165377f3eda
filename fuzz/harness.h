// What the harnesses share: how one stops on a promise broken (libFuzzer keeps the
// input that got there) and the scratch folder a harness writes its files in.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzing {

// Says which harness found what (and the detail), then stops the run.
[[noreturn]] inline void fail(const char* harness, const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: %s %.*s\n", harness, what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// A new folder of this process's own, in memory-backed storage when there is some:
// /dev/shm/ordav-HARNESS-fuzz-XXXXXX.
inline std::string scratch_folder(const char* harness) {
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir = std::string(base) + "/ordav-" + harness + "-fuzz-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) fail(harness, "cannot make a scratch folder");
  return dir;
}

}  // namespace fuzzing
