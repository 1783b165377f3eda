// Every file the panel and its host libraries write, written while the disk is full
// and into a folder that may not be written: each write says why it failed, names
// the file, leaves the file it would have replaced as it was and nothing beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "classlib/ini_class.h"
#include "modules/procedures.h"
#include "runtime/trace.h"
#include "tests/faults/real_failures.h"

namespace {

namespace fs = std::filesystem;

// One writer: puts version `version` of its file into `folder`. Returns "" when it
// says it succeeded, else what it said went wrong.
struct Writer {
  const char* name;
  const char* file;
  std::function<std::string(const fs::path& folder, int version)> write;
};

// The environment changes only while no other thread of the test runs.
// NOLINTBEGIN(concurrency-mt-unsafe)
std::string write_help_index(const fs::path& folder, int version) {
  // No other thread runs while the index is written, so the environment is ours.
  ::setenv("ORDAV_HELP_DIR", folder.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  Ordav::TreeQueue tree;
  for (int i = 1; i <= version; ++i) {
    tree.clear_buffer();
    tree.buffer().ORDEN = "00" + std::to_string(i);
    tree.buffer().LEVEL = 1;
    tree.buffer().TEXTO = "Ayuda " + std::to_string(i);
    tree.buffer().PROCEDIMIENTO = "?AYUDA";
    tree.add();
  }
  rt::trace::Recorder recorder;
  Hiln::GenAyuda("Ordav:TreeApp", "Sistema de Corvena", tree);
  ::unsetenv("ORDAV_HELP_DIR");  // NOLINT(concurrency-mt-unsafe)
  const auto calls = recorder.of("call");
  if (calls.size() != 1) return "no single call record";
  if (calls[0]["file"].is_string()) {
    return calls[0].contains("error") ? "a file and an error both" : "";
  }
  return calls[0].value("error", std::string("no file and no error"));
}
// NOLINTEND(concurrency-mt-unsafe)

std::string write_settings(const fs::path& folder, int version) {
  cl::INIClass ini;
  ini.Init((folder / "Ordav.INI").string());
  if (ini.Update("Ordav", "Version", "version " + std::to_string(version))) {
    return ini.last_error().empty() ? "" : "success with an error";
  }
  return ini.last_error().empty() ? "failure without an error" : ini.last_error();
}

const Writer kWriters[] = {
    {"help index", "Sistema_de_Corvena.txt", &write_help_index},
    {"settings file", "Ordav.INI", &write_settings},
};

// How the world fails while the second version is written.
enum class Failure { DiskFull, ReadOnlyFolder };

struct Case {
  Writer writer;
  Failure failure;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.writer.name << (c.failure == Failure::DiskFull ? ", disk full" : ", read-only folder");
}

class WriteFailure : public ::testing::TestWithParam<Case> {};

TEST_P(WriteFailure, SaysWhyAndLeavesTheOldFileAsItWas) {
  const Case& c = GetParam();
  faults::ScratchFolder scratch;
  const fs::path folder = fs::path(scratch.path()) / "out";
  fs::create_directory(folder);
  ASSERT_EQ(c.writer.write(folder, 1), "");
  const fs::path file = folder / c.writer.file;
  const std::string before = faults::read_file(file);
  ASSERT_FALSE(before.empty());
  const auto entries = faults::names_in(folder);

  std::string error;
  if (c.failure == Failure::DiskFull) {
    // Smaller than either file: the first write past it fails.
    faults::FileSizeLimit full(8);
    error = c.writer.write(folder, 2);
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    faults::Unprivileged nobody;
    error = c.writer.write(folder, 2);
  }
  fs::permissions(folder, fs::perms::owner_all);

  EXPECT_NE(error, "") << "the write claimed success";
  EXPECT_NE(error.find(folder.string()), std::string::npos) << "not named: " << error;
  EXPECT_EQ(faults::read_file(file), before);
  EXPECT_EQ(faults::names_in(folder), entries) << "something was left beside the file";
  // And once the disk has room again, the same write succeeds.
  EXPECT_EQ(c.writer.write(folder, 2), "");
  EXPECT_NE(faults::read_file(file), before);
}

INSTANTIATE_TEST_SUITE_P(EveryFile, WriteFailure,
                         ::testing::Values(Case{kWriters[0], Failure::DiskFull},
                                           Case{kWriters[0], Failure::ReadOnlyFolder},
                                           Case{kWriters[1], Failure::DiskFull},
                                           Case{kWriters[1], Failure::ReadOnlyFolder}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string name;
                           for (const char ch : std::string_view(param.param.writer.name))
                             name += ch == ' ' ? '_' : ch;
                           return name + (param.param.failure == Failure::DiskFull
                                              ? "_disk_full"
                                              : "_read_only_folder");
                         });

}  // namespace
