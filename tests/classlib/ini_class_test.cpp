#include "classlib/ini_class.h"
#include "tests/common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testfiles::read_file;
using testfiles::write_file;

class INIClassTest : public ::testing::Test {
 protected:
  testfiles::Scratch scratch_{"ini"};
  fs::path dir_ = scratch_.path();
  fs::path file_ = dir_ / "Ordav.INI";
};

// A relative name is taken against the directory current at Init, and naming a
// file never creates it: it appears with the first write.
TEST_F(INIClassTest, InitResolvesTheNameAndNeverCreatesTheFile) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  cl::INIClass ini;
  ini.Init("Ordav.INI", 0, 0);
  fs::current_path(before);

  EXPECT_EQ(ini.file_name(), file_.string());
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(ini.Fetch("Ordav", "Clave", "nada"), "nada");  // reading creates nothing either
  EXPECT_FALSE(ini.TryFetch("Ordav", "Clave").has_value());
  EXPECT_FALSE(fs::exists(file_));

  ASSERT_TRUE(ini.Update("Ordav", "Clave", "valor")) << ini.last_error();
  EXPECT_TRUE(fs::exists(file_));
  EXPECT_EQ(ini.Fetch("Ordav", "Clave"), "valor");
}

TEST_F(INIClassTest, ValuesComeBackAsWritten) {
  const std::vector<std::string> values = {
      "",
      "simple",
      "  leading and trailing  ",
      "two\nlines",
      "tab\there",
      "back\\slash \\n not a newline",
      "# not a comment ; nor this",
      "a=b=c",
      "[not a section]",
      "Preparación del Análisis",
      std::string(5000, 'x'),
  };
  cl::INIClass ini;
  ini.Init(file_.string());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string key = "k" + std::to_string(i);
    ASSERT_TRUE(ini.Update("Valores", key, values[i])) << ini.last_error();
  }
  cl::INIClass reader;  // a second object sees what the file holds, not a cache
  reader.Init(file_.string());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto got = reader.TryFetch("Valores", "k" + std::to_string(i));
    ASSERT_TRUE(got.has_value()) << i;
    EXPECT_EQ(*got, values[i]) << i;
  }
  ASSERT_TRUE(ini.Update("Valores", "k1", "replaced"));
  EXPECT_EQ(reader.Fetch("Valores", "k1"), "replaced");
}

TEST_F(INIClassTest, UpdateKeepsCommentsTranslationsAndOtherKeys) {
  write_file(file_,
             "# Settings of the navigation panel\n"
             "\n"
             "[Ordav]\n"
             "# the user's last choice\n"
             "Ultimo=Pelun\n"
             "Titulo=Sistema\n"
             "Titulo[en]=System\n"
             "\n"
             "[Otro]\n"
             "Clave=1\n");
  cl::INIClass ini;
  ini.Init(file_.string());
  ASSERT_TRUE(ini.Update("Ordav", "Ultimo", "Fesh")) << ini.last_error();
  ASSERT_TRUE(ini.Update("Nueva", "Clave", "2")) << ini.last_error();

  const std::string after = read_file(file_);
  for (const char* kept : {"# Settings of the navigation panel", "# the user's last choice",
                           "Titulo=Sistema", "Titulo[en]=System", "[Otro]", "Clave=1"}) {
    EXPECT_NE(after.find(kept), std::string::npos) << kept << " lost from:\n" << after;
  }
  EXPECT_EQ(after.find("Pelun"), std::string::npos);
  EXPECT_EQ(ini.Fetch("Ordav", "Ultimo"), "Fesh");
  EXPECT_EQ(ini.Fetch("Otro", "Clave"), "1");
  EXPECT_EQ(ini.Fetch("Nueva", "Clave"), "2");
}

// A file that is not INI is somebody's data: it is never overwritten, reads as
// empty, and the reason names the file and the line.
TEST_F(INIClassTest, InvalidFileIsRefusedAndLeftUntouched) {
  struct Case {
    std::string contents;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"[Ordav]\nA=1\nthis is not a setting\nB=2\n", "line 3"},
      {"Clave=sin seccion\n[Ordav]\n", "line 1"},
      {"# fine\n\n[Ordav\nA=1\n", "line 3"},
      {"[Ordav]\n=no key\n", "line 2"},
  };
  for (const Case& c : cases) {
    write_file(file_, c.contents);
    cl::INIClass ini;
    ini.Init(file_.string());
    EXPECT_FALSE(ini.Update("Ordav", "A", "changed")) << c.contents;
    EXPECT_EQ(read_file(file_), c.contents);
    EXPECT_NE(ini.last_error().find(file_.string()), std::string::npos) << ini.last_error();
    EXPECT_NE(ini.last_error().find(c.line), std::string::npos) << ini.last_error();

    EXPECT_EQ(ini.Fetch("Ordav", "A", "fallback"), "fallback");
    EXPECT_NE(ini.last_error().find(file_.string()), std::string::npos);
  }
}

TEST_F(INIClassTest, UnwritablePlacesAreRefused) {
  std::vector<fs::path> places = {
      dir_ / "missing-dir" / "Ordav.INI",  // no such directory
      dir_ / "plain-file" / "Ordav.INI",   // the "directory" is a file
  };
  write_file(dir_ / "plain-file", "x");
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) places.push_back(locked / "Ordav.INI");  // root writes anywhere

  for (const fs::path& place : places) {
    cl::INIClass ini;
    ini.Init(place.string());
    EXPECT_FALSE(ini.Update("Ordav", "A", "1")) << place;
    EXPECT_FALSE(ini.last_error().empty()) << place;
    EXPECT_FALSE(fs::exists(place)) << place;
  }
  EXPECT_EQ(read_file(dir_ / "plain-file"), "x");
  fs::permissions(locked, fs::perms::owner_all);
}

// Names GLib cannot write, or would write as something else (a key starting with
// '#' becomes a comment), are refused before the file is touched.
TEST_F(INIClassTest, NamesAndValuesThatCannotBeStoredAreRefused) {
  struct Case {
    std::string section, key, value;
  };
  const std::vector<Case> cases = {
      {"", "A", "1"},         {"Or]dav", "A", "1"},
      {"Or\ndav", "A", "1"},  {"Ordav", "", "1"},
      {"Ordav", "A=B", "1"},  {"Ordav", "#A", "1"},
      {"Ordav", " A", "1"},   {"Ordav", "A[es", "1"},
      {"Ordav", "A\nB", "1"}, {"Ordav", "A", "\xff\xfe"},
  };
  const std::string original = "[Ordav]\nA=keep\n";
  write_file(file_, original);
  cl::INIClass ini;
  ini.Init(file_.string());
  for (const Case& c : cases) {
    EXPECT_FALSE(ini.Update(c.section, c.key, c.value)) << c.section << "/" << c.key;
    EXPECT_FALSE(ini.last_error().empty());
    EXPECT_EQ(read_file(file_), original);
  }
}

TEST_F(INIClassTest, RewriteKeepsTheFileModeAndWritesThroughALink) {
  write_file(file_, "[Ordav]\nA=1\n");
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path link = dir_ / "link.INI";
  fs::create_symlink(file_, link);

  cl::INIClass ini;
  ini.Init(link.string());
  ASSERT_TRUE(ini.Update("Ordav", "A", "2")) << ini.last_error();

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  cl::INIClass direct;
  direct.Init(file_.string());
  EXPECT_EQ(direct.Fetch("Ordav", "A"), "2");
}

// What a rewrite must keep of the file it replaces: its mode whatever the umask, its
// owner and group, and every symbolic link on the way to it, a dangling one too,
// whose target the first write creates.
TEST_F(INIClassTest, RewriteKeepsModeOwnerAndEveryLink) {
  const mode_t old_umask = ::umask(022);
  struct Case {
    const char* what;
    std::string link_to;  // empty: the file itself is named
    bool create_target;
    fs::perms mode;
    bool give_away;  // to another owner and group (root only)
  };
  const Case cases[] = {
      {"group-writable file", "", true, fs::perms(0664), false},
      {"file open to all", "", true, fs::perms(0666), false},
      {"file of another user", "", true, fs::perms(0640), true},
      {"link to a file", "real.INI", true, fs::perms(0660), false},
      {"dangling link", "not-yet.INI", false, fs::perms::none, false},
      {"relative link through a folder", "sub/../sub/real.INI", true, fs::perms(0600), false},
  };
  fs::create_directory(dir_ / "sub");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.give_away && ::geteuid() != 0) continue;  // only root can hand a file over
    const fs::path named = dir_ / ("case" + std::to_string(++n) + ".INI");
    const fs::path target = c.link_to.empty() ? named : dir_ / c.link_to;
    if (!c.link_to.empty()) fs::create_symlink(c.link_to, named);
    if (c.create_target) {
      write_file(target, "[Ordav]\nA=1\n");
      fs::permissions(target, c.mode);
      if (c.give_away) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
      }
    }
    struct stat before {};
    ::stat(target.c_str(), &before);

    cl::INIClass ini;
    ini.Init(named.string());
    ASSERT_TRUE(ini.Update("Ordav", "B", "2")) << ini.last_error();

    if (!c.link_to.empty()) {
      EXPECT_TRUE(fs::is_symlink(named));
    }
    EXPECT_NE(read_file(target).find("B=2"), std::string::npos);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    if (c.create_target) {
      EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
    } else {
      EXPECT_EQ(after.st_mode & 07777, 0644u);  // a new file: 0666 less the umask
    }
    // Nothing left behind beside it.
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
      EXPECT_EQ(entry.path().filename().string().find(".INI."), std::string::npos) << entry.path();
    }
  }
  ::umask(old_umask);
}

// A user who may write another's file but cannot hand a new one over to its owner
// rewrites it in place: owner and mode stay. Needs root, to become that other user.
TEST_F(INIClassTest, AnotherUsersWritableFileIsRewrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  write_file(file_, "[Ordav]\nA=1\n");
  fs::permissions(file_, fs::perms(0666));
  fs::permissions(dir_, fs::perms(0777));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    cl::INIClass ini;
    ini.Init(file_.string());
    ::_exit(ini.Update("Ordav", "B", "2") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, 0u);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(read_file(file_), "[Ordav]\nA=1\nB=2\n");
}

// Read, change and write under one lock on the file, taken by every object and every
// process: none of them writes back a copy that misses another's key.
TEST_F(INIClassTest, UpdatesFromManyObjectsAndProcessesLoseNothing) {
  constexpr int kProcesses = 3, kThreads = 3, kKeys = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      cl::INIClass ini;
      ini.Init(file_.string());
      bool all = true;
      for (int i = 0; i < kKeys; ++i)
        all =
            ini.Update("P" + std::to_string(p), "k" + std::to_string(i), std::to_string(i)) && all;
      ::_exit(all ? 0 : 1);
    }
    children.push_back(pid);
  }
  // One write from this thread too, racing the processes.
  {
    cl::INIClass first;
    first.Init(file_.string());
    EXPECT_TRUE(first.Update("Main", "k", "0")) << first.last_error();
  }
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      cl::INIClass ini;  // an object of its own
      ini.Init(file_.string());
      for (int i = 0; i < kKeys; ++i) {
        if (!ini.Update("T" + std::to_string(t), "k" + std::to_string(i), std::to_string(i))) {
          ++failed;
          ADD_FAILURE() << ini.last_error();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process's Update failed";
  }
  EXPECT_EQ(failed.load(), 0);

  cl::INIClass reader;
  reader.Init(file_.string());
  int missing = 0;
  for (const char* who : {"P", "T"})
    for (int w = 0; w < 3; ++w)
      for (int i = 0; i < kKeys; ++i)
        missing +=
            reader.Fetch(who + std::to_string(w), "k" + std::to_string(i)) != std::to_string(i);
  EXPECT_EQ(missing, 0) << "of " << (kProcesses + kThreads) * kKeys << " keys";
}

TEST_F(INIClassTest, KillForgetsTheFile) {
  cl::INIClass ini;
  ini.Init(file_.string());
  ASSERT_TRUE(ini.Update("Ordav", "A", "1"));
  ini.Kill();
  EXPECT_FALSE(ini.initialised());
  EXPECT_FALSE(ini.Update("Ordav", "A", "2"));
  EXPECT_EQ(ini.Fetch("Ordav", "A", "none"), "none");
  ini.Init(file_.string());
  EXPECT_EQ(ini.Fetch("Ordav", "A"), "1");
}

// Each Update reads, changes and writes the whole file; without the lock two
// threads would each write back a copy missing the other's key.
TEST_F(INIClassTest, ConcurrentUpdatesLoseNothing) {
  cl::INIClass ini;
  ini.Init(file_.string());
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        ini.Update("T" + std::to_string(t), "k" + std::to_string(i), std::to_string(t * 100 + i));
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(ini.Fetch("T" + std::to_string(t), "k" + std::to_string(i)),
                std::to_string(t * 100 + i));
}

}  // namespace
