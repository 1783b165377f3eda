// INIClass on any file content. Reading never fails in a way it does not report;
// an Update of a file that reads is kept, and every value that could be read before
// reads the same after it; a file that does not read is refused and left byte for
// byte as it was.
#include <glib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classlib/ini_class.h"
#include "fuzz/harness.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  fuzzing::fail("ini", what, detail);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sections and keys GLib finds in the bytes, a bounded number of each.
std::vector<std::pair<std::string, std::string>> names_in(std::string_view bytes) {
  std::vector<std::pair<std::string, std::string>> names;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_data(file, bytes.data(), bytes.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar** groups = g_key_file_get_groups(file, nullptr);
    for (gchar** g = groups; *g != nullptr && names.size() < 64; ++g) {
      gchar** keys = g_key_file_get_keys(file, *g, nullptr, nullptr);
      for (gchar** k = keys; keys != nullptr && *k != nullptr && names.size() < 64; ++k)
        names.emplace_back(*g, *k);
      g_strfreev(keys);
    }
    g_strfreev(groups);
  }
  g_key_file_free(file);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string& path = fuzzing::scratch_file("ini", "Fuzz.INI");
  fuzzing::write_file("ini", path, bytes);

  cl::INIClass ini;
  ini.Init(path);
  // A key that is not there, in a section that may be.
  (void)ini.TryFetch("Ordav", "NotThere");
  const bool readable = ini.last_error().empty();

  std::vector<std::pair<std::pair<std::string, std::string>, std::optional<std::string>>> before;
  for (auto& name : names_in(bytes)) {
    auto value = ini.TryFetch(name.first, name.second);
    before.emplace_back(std::move(name), std::move(value));
  }

  const bool updated = ini.Update("Ordav fuzz", "Written", "v\xc3\xb1 1");
  if (!readable) {
    if (updated) fail("an unreadable file was rewritten");
    if (read_file(path) != bytes) fail("an unreadable file changed");
    return 0;
  }
  if (!updated) fail("a readable file was refused:", ini.last_error());
  if (ini.Fetch("Ordav fuzz", "Written") != "v\xc3\xb1 1")
    fail("the value written reads back differently");
  for (const auto& [name, value] : before) {
    if (name.first == "Ordav fuzz" && name.second == "Written") continue;
    const auto after = ini.TryFetch(name.first, name.second);
    if (after != value)
      fail("a value changed when another key was written:", "[" + name.first + "] " + name.second +
                                                                ": " + value.value_or("(none)") +
                                                                " -> " + after.value_or("(none)"));
  }
  return 0;
}
