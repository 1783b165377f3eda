// The help index: where it goes, what it holds, that no title can move it, and
// that a failure is reported in the trace without touching the tree.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "modules/procedures.h"
#include "runtime/thread.h"
#include "runtime/trace.h"
#include "tests/common/files.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object, then puts back what was there.
// The tests change the environment only while no other thread of theirs runs.
// NOLINTBEGIN(concurrency-mt-unsafe)
class ScopedEnv {
 public:
  // A null `value` removes the variable, which is not the same as setting it to an empty one.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string before the change, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Objects for the same variable may be nested: locals are destroyed in reverse order, so each
  // puts back the value the one outside it had set.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly over a newer value.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};
// NOLINTEND(concurrency-mt-unsafe)

void add_row(Ordav::TreeQueue& tree, const char* orden, int32_t level, std::string_view texto,
             const char* procedimiento) {
  // Clearing first keeps fields not set here from carrying over from the row before.
  tree.clear_buffer();
  tree.buffer().ORDEN = orden;
  tree.buffer().LEVEL = level;
  tree.buffer().TEXTO = texto;
  tree.buffer().PROCEDIMIENTO = procedimiento;
  tree.add();
}

// Binary mode keeps a stray carriage return visible in the line. A file that cannot be opened also
// gives no lines, so an empty result does not prove that the file exists.
std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Folders are listed as well as files, in no set order. A folder that does not exist makes the
// iterator throw.
std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) found.push_back(e.path());
  return found;
}

class GenAyudaTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.emplace("ORDAV_HELP_DIR", help_.c_str()); }
  void TearDown() override { env_.reset(); }

  // The one call record of the help generator.
  rt::trace::Record only_call() {
    // Expects exactly one record since the recorder was last cleared, so a test that calls the
    // generator repeatedly clears it before each call. With no record, an empty one is returned
    // and the test goes on.
    const auto calls = recorder_.of("call");
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? rt::trace::Record{} : calls.back();
  }

  // The order of these members matters: each path is built from the one above it.
  testfiles::Scratch scratch_{"help-test"};
  fs::path root_ = scratch_.path();
  fs::path help_ = root_ / "help";
  std::optional<ScopedEnv> env_;
  rt::trace::Recorder recorder_;
};

TEST_F(GenAyudaTest, WritesOneIndentedLinePerRowAndLeavesTheQueueAsItWas) {
  Ordav::TreeQueue tree;
  // Two blanks per level below the first, after the one that follows the order: level 1 adds none,
  // 3 adds four. The sign is dropped, so -2 is indented like 2.
  add_row(tree, "001", 1, "Administracion", "?ADMINISTRACION");
  add_row(tree, "002", -2, "Modulo de Administracion", "JORAP:TREEAPP");
  add_row(tree, "003", 3, "Texto\ncon\rcontrol", "PELUN:BRWANS");
  add_row(tree, "004", INT32_MIN, "Hondo", "");  // a corrupt level: bounded indentation
  // Leaves the queue on row 2 with an edit that was never put, so the checks below can tell
  // whether the position, the buffer and the stored row each survive.
  ASSERT_TRUE(tree.get(2));
  tree.buffer().TEXTO = "edited, not put";
  const Ordav::QPRC before = tree.buffer();

  Hiln::GenAyuda("Ordav:TreeApp", "Sistema de Corvena", tree);

  EXPECT_EQ(tree.pointer(), 2);
  EXPECT_EQ(std::memcmp(&tree.buffer(), &before, sizeof before), 0);
  EXPECT_EQ(tree.row(2).TEXTO.str(), "Modulo de Administracion");
  ASSERT_EQ(tree.records(), 4);

  const fs::path file = help_ / "Sistema_de_Corvena.txt";
  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "001 Administracion\t?ADMINISTRACION");
  EXPECT_EQ(lines[1], "002   Modulo de Administracion\tJORAP:TREEAPP");
  EXPECT_EQ(lines[2], "003     Texto con control\tPELUN:BRWANS");
  // INT32_MIN has no positive counterpart in 32 bits, so dropping its sign needs care. The 62
  // blanks are what level 32 would get: 2 * (32 - 1).
  EXPECT_EQ(lines[3], "004 " + std::string(62, ' ') + "Hondo\t");

  const auto call = only_call();
  // Comparing the whole dump makes an added, missing or changed field fail, not just a wrong
  // value.
  EXPECT_EQ(call.dump(), rt::trace::Record({{"event", "call"},
                                            {"procedure", "Hiln:GenAyuda"},
                                            {"from", rt::this_thread()},
                                            {"arguments", {"Ordav:TreeApp", "Sistema de Corvena"}},
                                            {"rows", 4},
                                            {"file", file.string()}})
                             .dump());
}

TEST_F(GenAyudaTest, ASecondIndexReplacesTheFirstAndLeavesNoTemporaryFiles) {
  Ordav::TreeQueue tree;
  add_row(tree, "001", 1, "Uno", "?UNO");
  add_row(tree, "002", 1, "Dos", "?DOS");
  Hiln::GenAyuda("Ordav:TreeApp", "Sistema de Corvena", tree);
  Ordav::TreeQueue empty;
  Hiln::GenAyuda("Ordav:TreeApp", "Sistema de Corvena", empty);

  // The exact list of entries proves that the file is there, which the empty result on the next
  // line could not do, and that nothing else was left beside it.
  EXPECT_EQ(entries_of(help_), std::vector<fs::path>{help_ / "Sistema_de_Corvena.txt"});
  EXPECT_TRUE(lines_of(help_ / "Sistema_de_Corvena.txt").empty());
  const auto calls = recorder_.of("call");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["rows"], 0);
}

TEST_F(GenAyudaTest, NoTitleCanPlaceTheFileOutsideTheHelpFolder) {
  // The title with the zero byte gives its length, 7, because a plain literal would end at the
  // "x". The 10000 slashes ask for a name longer than common file systems allow.
  const std::string hostile[] = {
      "../../etc/passwd",
      "/etc/passwd",
      "..",
      ".",
      "",
      "a/b\\c",
      "~root",
      std::string("x\0/../y", 7),
      std::string("\xc3\xb1") + "and\xc3\xba",  // split: "\xb1a" would read as one escape
      std::string(10000, '/'),
      "$(rm -rf /)",
      "nombre.txt",
  };
  Ordav::TreeQueue tree;
  add_row(tree, "001", 1, "Ayuda", "?AYUDA");
  for (const std::string& title : hostile) {
    recorder_.clear();
    Hiln::GenAyuda("Ordav:TreeApp", title, tree);
    const auto call = only_call();
    // dump() throws on text that is not valid UTF-8 unless told to replace it, which would hide
    // the real failure.
    ASSERT_TRUE(call["file"].is_string())
        << call.dump(-1, ' ', false, rt::trace::Record::error_handler_t::replace);
    const fs::path file = call["file"].get<std::string>();
    EXPECT_EQ(file.parent_path(), help_);
    const std::string name = file.filename().string();
    // Something must stand before ".txt"; this also keeps the unsigned subtractions below from
    // wrapping around.
    ASSERT_GT(name.size(), 4u);
    EXPECT_EQ(name.substr(name.size() - 4), ".txt");
    for (char c : name.substr(0, name.size() - 4)) {
      // A dot is refused in the stem, so neither ".." nor the ".txt" of "nombre.txt" may come
      // through. The cast matters because isalnum is undefined for negative values.
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') << name;
    }
    EXPECT_TRUE(fs::is_regular_file(file));
  }
  // Everything written is directly in the help folder, and nothing beside it.
  for (const fs::path& p : entries_of(root_)) {
    // The walk starts at the root and is recursive, so it meets the help folder itself as well as
    // what is in it.
    EXPECT_TRUE(p == help_ || p.parent_path() == help_) << p;
  }
}

TEST_F(GenAyudaTest, AFailureIsTracedWithoutAFileAndLeavesNothingBehind) {
  Ordav::TreeQueue tree;
  add_row(tree, "001", 1, "Ayuda", "?AYUDA");
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& help);
    fs::path folder;  // relative to the test root
  };
  // Root may write anywhere, so the failures come from the shape of the tree of files.
  const Case cases[] = {
      {"folder under a plain file",
       [](const fs::path& help) {
         fs::create_directories(help.parent_path());
         std::ofstream(help.parent_path() / "plain") << "x";
       },
       "plain/help"},
      {"folder is a plain file",
       [](const fs::path& help) { std::ofstream(help.parent_path() / "file") << "x"; }, "file"},
      {"target name taken by a folder",
       [](const fs::path& help) { fs::create_directories(help / "Sistema_de_Corvena.txt"); },
       "help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_.clear();
    c.prepare(help_);
    const fs::path folder = root_ / c.folder;
    // Covers the fixture's setting for this pass only; its destructor puts the fixture's folder
    // back before the next case.
    ScopedEnv env("ORDAV_HELP_DIR", folder.c_str());
    Hiln::GenAyuda("Ordav:TreeApp", "Sistema de Corvena", tree);
    const auto call = only_call();
    EXPECT_TRUE(call["file"].is_null());
    ASSERT_TRUE(call.contains("error"));
    EXPECT_FALSE(call["error"].get<std::string>().empty());
    EXPECT_EQ(call["rows"], 1);
    // Only the last case has a real folder here. In the others the path is a plain file or lies
    // under one, and entries_of() would throw.
    if (fs::is_directory(folder)) {
      for (const fs::path& p : entries_of(folder)) {
        // Temporary files are recognised by a leading dot in their name.
        EXPECT_NE(p.filename().string().front(), '.') << "temporary file left: " << p;
      }
    }
  }
  EXPECT_EQ(tree.records(), 1);
}

TEST_F(GenAyudaTest, TheFolderFollowsTheEnvironmentInItsOrder) {
  // Kept in named strings because the table below stores their c_str() pointers.
  const std::string xdg = (root_ / "xdg").string();
  const std::string home = (root_ / "home").string();
  // `own` and `data` are ORDAV_HELP_DIR and XDG_DATA_HOME. An absolute data folder gets
  // "ordav/help" added; a relative or missing one is passed over for ".local/share" under HOME.
  struct Case {
    const char* own;
    const char* data;
    fs::path expected;
  } const cases[] = {
      {nullptr, xdg.c_str(), root_ / "xdg" / "ordav" / "help"},
      {"", xdg.c_str(), root_ / "xdg" / "ordav" / "help"},
      {nullptr, "relative/data", root_ / "home" / ".local" / "share" / "ordav" / "help"},
      {nullptr, nullptr, root_ / "home" / ".local" / "share" / "ordav" / "help"},
  };
  Ordav::TreeQueue tree;
  ScopedEnv home_env("HOME", home.c_str());
  for (const Case& c : cases) {
    recorder_.clear();
    // The fixture has already set this variable, so it must be overridden for the fallbacks to be
    // reached.
    ScopedEnv own("ORDAV_HELP_DIR", c.own);
    ScopedEnv data("XDG_DATA_HOME", c.data);
    Hiln::GenAyuda("Ordav:TreeApp", "Sistema de Corvena", tree);
    const auto call = only_call();
    EXPECT_EQ(call["file"], (c.expected / "Sistema_de_Corvena.txt").string());
  }
  recorder_.clear();
  ScopedEnv own("ORDAV_HELP_DIR", nullptr);
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  // With all three variables gone there is no folder to choose, and the call is still traced, with
  // an error and a null file.
  ScopedEnv no_home("HOME", nullptr);
  Hiln::GenAyuda("Ordav:TreeApp", "Sistema de Corvena", tree);
  const auto call = only_call();
  EXPECT_TRUE(call["file"].is_null());
  EXPECT_TRUE(call.contains("error"));
}

}  // namespace
