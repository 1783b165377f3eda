// audit: the audit trail, read.
#include "security/audit.h"
#include "admin/commands/commands.h"
#include "admin/table.h"

namespace admin::commands {

namespace {

struct AuditOptions {
  std::string user;
  std::string action;
  std::string since;
  std::size_t limit = 0;
  int64_t before = 0;
};

bool KnownAction(std::string_view action) {
  namespace a = sec::audit;
  for (const char* known :
       {a::kStoreCreated, a::kSignIn,           a::kSignInFailed,       a::kSignInRefused,
        a::kUserLocked,   a::kSignOut,          a::kProcedureStarted,   a::kProcedureRefused,
        a::kUserAdded,    a::kUserChanged,      a::kPasswordSet,        a::kUserDisabled,
        a::kUserEnabled,  a::kUserUnlocked,     a::kGroupAdded,         a::kGroupChanged,
        a::kGroupRemoved, a::kApplicationAdded, a::kApplicationChanged, a::kApplicationRemoved,
        a::kRuleSet,      a::kRuleRevoked,      a::kControlSecuritySet, a::kImported}) {
    if (action == known) return true;
  }
  return false;
}

void Read(Tool& t, const AuditOptions& o) {
  if (!o.action.empty() && !KnownAction(o.action))
    Refuse(sec::Fault::BadInput, "no audit action is called \"" + o.action + "\"");
  if (o.before < 0) Refuse(sec::Fault::BadInput, "--before takes an entry's number (its ID)");
  sec::AuditFilter filter{o.user, o.action, o.since, o.limit};
  filter.before_id = o.before;
  std::vector<sec::AuditEntry> entries;
  try {
    entries = t.store().query_audit(filter);
  } catch (const sec::StoreError& e) {
    if (e.fault() != sec::Fault::BadInput || o.since.empty() ||
        std::string_view(e.what()).find("since") == std::string_view::npos)
      throw;
    Refuse(sec::Fault::BadInput, "--since \"" + o.since + "\": " + e.what());
  }
  Table table({"ID", "AT", "WHO", "FROM", "ACTION", "USER", "APPLICATION", "PROCEDURE", "DETAIL"});
  const auto dash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  for (const sec::AuditEntry& e : entries) {
    table.add({std::to_string(e.id), e.at, e.actor, e.origin, e.action, dash(e.user),
               dash(e.application), dash(e.procedure), e.detail});
  }
  table.print(t.out());
}

}  // namespace

void AddAudit(Commands& c) {
  auto o = c.options<AuditOptions>();
  CLI::App* audit = c.command(nullptr, "audit", "Read the audit trail, oldest first",
                              [o](Tool& t) { Read(t, *o); });
  audit->add_option("--user", o->user, "Only entries about this user");
  audit->add_option("--action", o->action, "Only this action (user-added, sign-in, ...)");
  audit->add_option("--since", o->since, "Only from this UTC time on (2026-12-22T18:00Z)");
  audit->add_option("--limit", o->limit, "Only the latest N entries");
  audit->add_option("--before", o->before,
                    "Only entries older than the one numbered ID: with --limit, the page before "
                    "the one whose first entry is ID");
}

}  // namespace admin::commands
