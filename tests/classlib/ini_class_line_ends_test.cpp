// What a line of a settings file ends with: a value reads the same before and after
// an Update rewrites the file, whatever CRs end its line, and a file with a NUL byte
// in it is no settings file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "classlib/ini_class.h"
#include "tests/common/files.h"

namespace fs = std::filesystem;

namespace {

class INILineEndsTest : public ::testing::Test {
 protected:
  void write(const std::string& contents) const { testfiles::write_file(file_, contents); }
  std::string contents() const { return testfiles::read_file(file_); }
  testfiles::Scratch dir_{"ini-ends"};
  fs::path file_ = fs::path(dir_.path()) / "Ordav.INI";
};

TEST_F(INILineEndsTest, AValueReadsTheSameAfterAnotherKeyIsWritten) {
  struct Case {
    const char* what;
    std::string contents;
    std::string value;  // of [Ordav] A
  };
  const Case cases[] = {
      {"CRLF lines", "[Ordav]\r\nA=1\r\n", "1"},
      {"two CRs before the newline", "[Ordav]\r\nA=1\r\r\nB=2\r\n", "1"},
      {"last line ends in a CR", "[Ordav]\r\nA= x\r", "x"},
      {"last line ends in two CRs", "[Ordav]\nA=x\r\r", "x"},
      {"last line without newline", "[Ordav]\nA=x", "x"},
      {"CR inside a value", "[Ordav]\nA=x\ry\n", "x\ry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.contents);
    cl::INIClass ini;
    ini.Init(file_.string());
    EXPECT_EQ(ini.TryFetch("Ordav", "A"), c.value);
    ASSERT_TRUE(ini.Update("Otro", "Clave", "1")) << ini.last_error();
    EXPECT_EQ(ini.TryFetch("Ordav", "A"), c.value);
    EXPECT_EQ(ini.Fetch("Otro", "Clave"), "1");
  }
}

TEST_F(INILineEndsTest, AFileWithANulByteIsRefusedAndLeftAsItWas) {
  // GLib would read the second line only up to the NUL and, on a rewrite, drop the
  // CR before it along with everything after.
  using namespace std::string_literals;
  const std::string original = "[Ordav]\nA=x\r\0tail\nB=2\n"s;
  write(original);
  cl::INIClass ini;
  ini.Init(file_.string());
  EXPECT_EQ(ini.TryFetch("Ordav", "B"), std::nullopt);
  EXPECT_NE(ini.last_error().find(file_.string() + " is not a valid settings file (line 2)"),
            std::string::npos)
      << ini.last_error();
  EXPECT_FALSE(ini.Update("Ordav", "C", "3"));
  EXPECT_EQ(contents(), original);
}

}  // namespace
