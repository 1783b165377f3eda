// GenAyuda: writes a help index of the navigation tree to a file the user can open.
//
// The file lives in the user's data folder ($ORDAV_HELP_DIR, else
// $XDG_DATA_HOME/ordav/help, else ~/.local/share/ordav/help) and is named after the
// application title. The title comes from the caller, so only letters, digits, '_'
// and '-' of it reach the file name: no title can name another folder. The index is
// written to a temporary file beside the target and renamed over it, so a reader
// never sees half an index, and a failed write leaves the previous index in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "modules/common/procedure_check.h"
#include "modules/procedures.h"
#include "runtime/thread.h"
#include "runtime/trace.h"

namespace Hiln {
namespace {

namespace fs = std::filesystem;

// Deeper rows than this are indented as this deep: a corrupt LEVEL must not turn
// one line into gigabytes of spaces.
constexpr int64_t kDeepestIndent = 32;
// Room is left for ".txt" and the temporary file's suffix within a name's 255 bytes.
constexpr std::size_t kLongestName = 100;

struct Outcome {
  std::optional<std::string> file;
  std::string error;
};

std::optional<fs::path> help_folder(std::string& error) {
  const char* own = std::getenv("ORDAV_HELP_DIR");
  if (own && *own) return fs::path(own);
  // A relative XDG_DATA_HOME is to be ignored, as the base-directory rules say.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data == '/') return fs::path(data) / "ordav" / "help";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share" / "ordav" / "help";
  error = "no folder for the help index: ORDAV_HELP_DIR, XDG_DATA_HOME and HOME are all unset";
  return std::nullopt;
}

std::string file_name(std::string_view title) {
  std::string name;
  for (char c : title.substr(0, kLongestName)) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    name += keep ? c : '_';
  }
  if (name.empty()) name = "Ayuda";
  return name + ".txt";
}

// A field's text with every control byte made a space, so a row stays one line.
void append_field(std::string& out, std::string_view text) {
  for (char c : rt::clip(text)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? ' ' : c;
  }
}

std::string index_of(const Ordav::TreeQueue& tree) {
  std::string out;
  for (int32_t i = 1; i <= tree.records(); ++i) {
    const Ordav::QPRC& row = tree.row(i);
    int64_t depth = row.LEVEL;
    if (depth < 0) depth = -depth;
    if (depth > kDeepestIndent) depth = kDeepestIndent;
    append_field(out, row.ORDEN.view());
    out += ' ';
    if (depth > 1) out.append(static_cast<std::size_t>(2 * (depth - 1)), ' ');
    append_field(out, row.TEXTO.view());
    out += '\t';
    append_field(out, row.PROCEDIMIENTO.view());
    out += '\n';
  }
  return out;
}

std::string failure(const std::string& what, const fs::path& where, int error_number) {
  return what + " " + where.string() + ": " + std::generic_category().message(error_number);
}

// Writes `content` to `target` through a temporary file in the same folder.
std::optional<std::string> write_atomically(const fs::path& target, const std::string& content) {
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return failure("cannot create a file in", target.parent_path(), errno);
  auto give_up = [&](const std::string& what) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return failure(what, target, saved);
  };
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up("cannot write");
    }
    written += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file private; an index of menu texts is for reading.
  if (::fchmod(fd, 0644) != 0) return give_up("cannot set the permissions of");
  if (::fsync(fd) != 0) return give_up("cannot flush");
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return failure("cannot close", target, saved);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return failure("cannot replace", target, saved);
  }
  return std::nullopt;
}

Outcome write_index(std::string_view title, const Ordav::TreeQueue& tree) {
  Outcome outcome;
  const std::optional<fs::path> chosen = help_folder(outcome.error);
  if (!chosen) return outcome;
  std::error_code ec;
  fs::path folder = fs::absolute(*chosen, ec);
  if (ec) folder = *chosen;
  fs::create_directories(folder, ec);
  if (ec) {
    outcome.error = "cannot create the help folder " + folder.string() + ": " + ec.message();
    return outcome;
  }
  if (!fs::is_directory(folder, ec)) {
    outcome.error = "the help folder " + folder.string() + " is not a folder";
    return outcome;
  }
  const fs::path target = folder / file_name(title);
  if (auto error = write_atomically(target, index_of(tree))) {
    outcome.error = *error;
    return outcome;
  }
  outcome.file = target.string();
  return outcome;
}

}  // namespace

void GenAyuda(std::string_view caller, std::string_view title, Ordav::TreeQueue& tree) {
  // Nothing escapes: the tree window carries on whatever happens here.
  Outcome outcome;
  // Like every procedure, it asks about itself first, although its caller runs it on
  // the caller's own thread: a deny of it is obeyed whoever calls it.
  if (!mods::check_call(menu::procedure::HilnGenAyuda, "Generar Ayuda")) {
    outcome.error = "the security service refused it";
  } else {
    try {
      outcome = write_index(title, tree);
    } catch (const std::exception& e) {
      outcome.file.reset();
      outcome.error = std::string("cannot write the help index: ") + e.what();
    }
  }
  if (!rt::trace::enabled()) return;
  rt::trace::Record r;
  r["event"] = "call";
  r["procedure"] = menu::procedure::HilnGenAyuda;
  r["from"] = rt::this_thread();
  r["arguments"] = rt::trace::Record::array({std::string(caller), std::string(title)});
  r["rows"] = tree.records();
  if (outcome.file) {
    r["file"] = *outcome.file;
  } else {
    r["file"] = nullptr;
    r["error"] = outcome.error;
  }
  rt::trace::emit(r);
}

}  // namespace Hiln
