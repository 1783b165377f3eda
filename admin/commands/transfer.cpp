// export and import: the store's configuration as JSON.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iostream>
#include <system_error>

#include "admin/commands/commands.h"
#include "security/audit.h"
#include "security/transfer.h"

namespace admin::commands {

namespace {

struct TransferOptions {
  std::string output;  // export
  bool force = false;  // export
  std::string file;    // import
};

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Written beside the target and renamed over it, readable by its owner only: an
// export holds password hashes, and a half-written file must never be taken for one.
// `write` streams the text into the file.
void WriteFileStreamed(const std::string& path, bool force,
                       const std::function<void(std::ostream&)>& write) {
  if (!force && ::access(path.c_str(), F_OK) == 0)
    Refuse(sec::Fault::Conflict, path + " exists; give --force to replace it");
  const std::string temporary = path + ".part";
  // Made with its mode first; the stream reopens it without changing that.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Refuse(sec::Fault::Unreadable, "cannot write " + path + ": " + ErrnoText(errno));
  ::close(fd);
  bool written = false;
  int saved = 0;
  try {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    write(out);
    out.flush();
    written = out.good();
    saved = errno;
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (written) {
    const int sync = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    written = sync >= 0 && ::fsync(sync) == 0;
    saved = errno;
    if (sync >= 0) ::close(sync);
  }
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    if (written) saved = errno;
    ::unlink(temporary.c_str());
    Refuse(sec::Fault::Unreadable, "cannot write " + path + ": " + ErrnoText(saved));
  }
}

// The audit trail goes from the store to the text entry by entry: an export of any
// length holds only the configuration in memory.
void Export(Tool& t, const TransferOptions& o) {
  // An export carries every password verifier: who took one, and where, is on record
  // before a byte of it is written.
  sec::AuditEntry entry;
  entry.action = sec::audit::kExported;
  entry.actor = t.actor().who;
  entry.origin = t.actor().origin;
  entry.detail = "every verifier included; to " +
                 (o.output.empty() || o.output == "-" ? std::string("standard output") : o.output);
  t.store().append_audit({entry});
  if (o.output.empty() || o.output == "-") {
    sec::transfer::export_json(t.store(), t.out());
    return;
  }
  WriteFileStreamed(o.output, o.force,
                    [&](std::ostream& out) { sec::transfer::export_json(t.store(), out); });
  std::cerr << "exported the store at " << t.store().address().display() << " to " << o.output
            << '\n';
}

// Read from the file as it is parsed, the audit trail skipped: an import keeps the
// store's own trail, so an export's, however long, costs no memory.
sec::Contents ReadForImport(const std::string& path) {
  if (path == "-") return sec::transfer::read_for_import(std::cin);
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse(sec::Fault::Unreadable, "cannot read " + path + ": " + ErrnoText(errno));
  sec::Contents contents = sec::transfer::read_for_import(in);
  if (in.bad()) Refuse(sec::Fault::Unreadable, "cannot read " + path);
  return contents;
}

void Import(Tool& t, const TransferOptions& o) {
  // Over a store that is there, by a signed-in administrator (signed in first, so
  // "-" reads the export after the operator's password on standard input); into a
  // place that has none yet, as its owner, made only once the export has been read
  // and checked whole, so a broken file leaves nothing behind.
  sec::Store* target = nullptr;
  try {
    target = &t.store();
  } catch (const sec::StoreError& e) {
    if (e.fault() != sec::Fault::Missing) throw;
  }
  const sec::Contents contents = ReadForImport(o.file);
  if (!target) target = &t.create_store();
  target->import_contents(contents, t.actor());
  t.out() << "imported " << contents.applications.size() << " applications, "
          << contents.groups.size() << " groups, " << contents.users.size() << " users, "
          << contents.rules.size() << " rules, " << contents.procedures.size()
          << " procedure settings and " << contents.controls.size() << " control settings into "
          << t.store().address().display() << '\n';
}

}  // namespace

void AddTransfer(Commands& c) {
  auto o = c.options<TransferOptions>();

  CLI::App* exp = c.command(nullptr, "export", "Write the store's configuration as JSON",
                            [o](Tool& t) { Export(t, *o); });
  exp->add_option("--output,-o", o->output, "The file (default: standard output)");
  exp->add_flag("--force", o->force, "Replace the file if it exists");

  CLI::App* imp = c.command(nullptr, "import",
                            "Replace the store's configuration with an export, whole or not at all",
                            [o](Tool& t) { Import(t, *o); });
  imp->add_option("FILE", o->file, "The export; - for standard input")->required();
}

}  // namespace admin::commands
