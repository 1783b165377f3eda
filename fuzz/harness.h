// What the harnesses share: how one stops on a promise broken (libFuzzer keeps the
// input that got there) and the scratch folder and file a harness writes in.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// The one file a harness that reads files writes each input to, in a scratch folder
// made at the first call: one harness runs in a process, so one file serves it.
inline const std::string& scratch_file(const char* harness, const char* name) {
  static const std::string path = scratch_folder(harness) + "/" + name;
  return path;
}

// Puts `bytes` in the file at `path`, whole, in place of what it held.
inline void write_file(const char* harness, const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail(harness, "cannot write the scratch file", path);
}

}  // namespace fuzzing
