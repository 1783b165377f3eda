// status: which store this is, who owns it, and what state it is in.
#include <cstdio>

#include "admin/commands/commands.h"

namespace admin::commands {

namespace {

void Status(Tool& t) {
  sec::Store& store = t.store();
  const sec::StoreFacts facts = store.facts();
  // Decides both the back end's name and how the owner is described: a file's owner for SQLite, a
  // database role otherwise.
  const bool sqlite = store.address().backend == sec::Backend::SQLite;
  t.out() << "store          " << store.address().display() << '\n'
          << "back end       " << (sqlite ? "SQLite" : "PostgreSQL") << '\n'
          << "schema version " << facts.schema_version << " (this program writes "
          << sec::kSchemaVersion << ")\n"
          << "owner          " << (facts.owner.empty() ? "-" : facts.owner)
          << (sqlite ? " (the file's)\n" : " (the role that owns the tables)\n");
  if (!facts.transport.empty()) t.out() << "connection     " << facts.transport << '\n';
  // The mode is optional, and its line is left out when the store reports none.
  if (facts.mode) {
    char mode[8];
    // Octal padded to four digits, so 0600 prints as "0600"; the eight-byte buffer has room for
    // seven digits and the terminating null.
    std::snprintf(mode, sizeof mode, "%04o", *facts.mode);
    // 077 covers the group and other permission bits: 0600 leaves 0 and counts as the owner's
    // alone, while 0644 leaves 044.
    t.out() << "mode           " << mode
            << ((*facts.mode & 077) == 0 ? " (its owner's alone)" : " (others may read it)")
            << '\n';
  }
  // An empty trail has no head, so the result is tested before its hash and entry number are read.
  const auto head = store.audit_head();
  t.out() << "audit head     "
          << (head ? head->hash + " (entry " + std::to_string(head->id) + ")"
                   : std::string("- (the trail is empty)"))
          << '\n';
}

}  // namespace

void AddStatus(Commands& c) {
  c.command(nullptr, "status",
            "Show the store: its back end, schema version, owner, file mode and audit head",
            Status);
}

}  // namespace admin::commands
