// recover: break-glass for whoever holds the store's own credentials (the SQLite
// file's owner, the PostgreSQL role that owns the store): lets a locked or disabled
// administrator back in when no administrator can sign in to do it.
#include "admin/commands/commands.h"

namespace admin::commands {

namespace {

struct RecoverOptions {
  std::string name;
};

void Recover(Tool& t, const RecoverOptions& o) {
  t.store().recover(o.name, t.actor());
  t.out() << o.name << " may sign in again (unlocked and enabled); recorded in the audit trail\n";
}

}  // namespace

void AddRecover(Commands& c) {
  auto o = c.options<RecoverOptions>();
  CLI::App* sub = c.command(nullptr, "recover",
                            "Let a locked or disabled administrator back in (the store's owner "
                            "only; audited)",
                            [o](Tool& t) { Recover(t, *o); });
  sub->add_option("NAME", o->name, "The administrator's user name")->required();
}

}  // namespace admin::commands
