// audit: the audit trail, read.
#include "security/audit.h"
#include "admin/commands/commands.h"
#include "admin/table.h"
#include "security/audit_chain.h"

namespace admin::commands {

namespace {

// The defaults stand for options left off the line, and Read passes them to the store's filter as
// they are.
struct AuditOptions {
  std::string user;
  std::string action;
  std::string since;
  std::size_t limit = 0;
  int64_t before = 0;
};

// Compares with the list word for word, case included. An action kind added to the audit trail has
// to be added here too, or --action will refuse its name.
bool KnownAction(std::string_view action) {
  namespace a = sec::audit;
  for (const char* known :
       {a::kStoreCreated,    a::kSignIn,           a::kSignInFailed,       a::kSignInRefused,
        a::kUserLocked,      a::kSignOut,          a::kProcedureStarted,   a::kProcedureRefused,
        a::kUserAdded,       a::kUserChanged,      a::kPasswordSet,        a::kUserDisabled,
        a::kUserEnabled,     a::kUserUnlocked,     a::kGroupAdded,         a::kGroupChanged,
        a::kGroupRemoved,    a::kApplicationAdded, a::kApplicationChanged, a::kApplicationRemoved,
        a::kRuleSet,         a::kRuleRevoked,      a::kControlSecuritySet, a::kImported,
        a::kAuditChained,    a::kExported,         a::kUserRecovered,      a::kAliasSet,
        a::kAliasRemoved,    a::kRuleMigrated,     a::kAccessRequested,    a::kPasswordsConverted,
        a::kPasswordChanged, a::kIdleClientEnded}) {
    if (action == known) return true;
  }
  return false;
}

void Read(Tool& t, const AuditOptions& o) {
  // Both checks come before the store is opened, so a mistyped filter is named without asking for
  // a password.
  if (!o.action.empty() && !KnownAction(o.action))
    Refuse(sec::Fault::BadInput, "no audit action is called \"" + o.action + "\"");
  if (o.before < 0) Refuse(sec::Fault::BadInput, "--before takes an entry's number (its ID)");
  // The braces rely on the field order user, action, since, limit; before_id is set by name.
  sec::AuditFilter filter{o.user, o.action, o.since, o.limit};
  filter.before_id = o.before;
  std::vector<sec::AuditEntry> entries;
  try {
    // This is the first use of store(), so opening and signing in happen inside the try as well.
    entries = t.store().query_audit(filter);
  } catch (const sec::StoreError& e) {
    // Only a BadInput failure whose text mentions "since", with --since given, is reworded to show
    // the option and its value. Anything else, a refused sign-in for one, is rethrown unchanged.
    if (e.fault() != sec::Fault::BadInput || o.since.empty() ||
        std::string_view(e.what()).find("since") == std::string_view::npos)
      throw;
    Refuse(sec::Fault::BadInput, "--since \"" + o.since + "\": " + e.what());
  }
  Table table({"ID", "AT", "WHO", "FROM", "ACTION", "USER", "APPLICATION", "PROCEDURE", "DETAIL"});
  // Marks the columns that do not apply to an entry, so that an empty cell is not mistaken for a
  // missing column.
  const auto dash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  for (const sec::AuditEntry& e : entries) {
    table.add({std::to_string(e.id), e.at, e.actor, e.origin, e.action, dash(e.user),
               dash(e.application), dash(e.procedure), e.detail});
  }
  table.print(t.out());
}

// "entry 12 (2026-12-22T18:40:00.123Z, sign-in by ana from desktop@pc1)"
std::string Described(const sec::AuditEntry& e) {
  return "entry " + std::to_string(e.id) + " (" + e.at + ", " + e.action + " by " + e.actor +
         " from " + e.origin + ")";
}

void Head(Tool& t) {
  const auto head = t.store().audit_head();
  // An empty trail has no head; that is an answer and not a failure, so the status stays 0.
  if (!head) {
    t.out() << "the audit trail of " << t.store().address().display() << " is empty\n";
    return;
  }
  // The hash alone on the first line, for whoever keeps it elsewhere.
  t.out() << head->hash << '\n' << Described(*head) << '\n';
}

void Verify(Tool& t, const std::string& expected) {
  // The form of the hash is checked before signing in. An empty text means that the option was not
  // given.
  if (!expected.empty() && !sec::audit_chain::is_hash(expected))
    Refuse(sec::Fault::BadInput,
           "--expect-head takes a hash as `audit head` prints it: 64 hexadecimal digits");
  const sec::AuditCheck check = t.store().verify_audit(expected);
  const std::string store = t.store().address().display();
  // A broken chain is reported ahead of a missing head, since it names the entry where the trouble
  // shows.
  if (check.broken) {
    Refuse(sec::Fault::Corrupt,
           "the audit trail of " + store + " does not hold: " + Described(*check.broken) +
               " does not fit the chain (" + check.why +
               "); it, or an entry before it, was changed or removed behind the program's back");
  }
  // This test also runs when no head was given, so verify_audit has to return expected_found as
  // true in that case, or a plain verify would be refused.
  if (!check.expected_found) {
    Refuse(sec::Fault::Corrupt, "the audit trail of " + store + " does not hold: no entry has " +
                                    expected +
                                    ", the head kept: the trail was cut or rewritten before it");
  }
  t.out() << "the audit trail of " << store << " holds: " << check.entries << " entries chained";
  // The head is absent when the trail is empty, and then only the count is printed.
  if (check.head) t.out() << ", head " << check.head->hash << ", " << Described(*check.head);
  if (!expected.empty()) t.out() << "; the head kept is in it";
  t.out() << '\n';
}

// The pointers belong to CLI11's app. AddAudit sets them once the subcommands exist, which is
// before the parse and so before an action can read them.
struct ChainOptions {
  std::string expected;
  CLI::App* verify = nullptr;  // the two subcommands, to ask which the line named
  CLI::App* head = nullptr;
};

}  // namespace

void AddAudit(Commands& c) {
  auto o = c.options<AuditOptions>();
  auto chain = c.options<ChainOptions>();
  // `audit` alone reads the trail; `audit verify` and `audit head` look at its chain.
  // Whichever callback CLI11 runs last, the action asks which of them the line named.
  const Action run = [o, chain](Tool& t) {
    // For "audit verify" the parent counts as parsed as well, so the subcommands are asked first
    // and reading the trail is what remains.
    if (chain->verify->parsed()) {
      Verify(t, chain->expected);
    } else if (chain->head->parsed()) {
      Head(t);
    } else {
      Read(t, *o);
    }
  };
  // Made with command() and not noun(): a noun demands a subcommand, while audit alone must work.
  CLI::App* audit = c.command(nullptr, "audit",
                              "Read the audit trail, oldest first; verify its chain, or print "
                              "its head",
                              run);
  audit->add_option("--user", o->user, "Only entries about this user");
  audit->add_option("--action", o->action, "Only this action (user-added, sign-in, ...)");
  audit->add_option("--since", o->since, "Only from this UTC time on (2026-12-22T18:00Z)");
  audit->add_option("--limit", o->limit, "Only the latest N entries");
  // With entries numbered without gaps, --limit 50 --before 101 asks for 51 to 100, and --before
  // 51 then gives the page before that.
  audit->add_option("--before", o->before,
                    "Only entries older than the one numbered ID: with --limit, the page before "
                    "the one whose first entry is ID");
  CLI::App* verify =
      c.command(audit, "verify",
                "Check the audit trail's hash chain from its first entry; name the first "
                "entry that does not fit",
                run);
  verify->add_option("--expect-head", chain->expected,
                     "A head printed earlier by `audit head` and kept outside the store: it must "
                     "still be in the trail");
  // The shared action tests this pointer on each run, so it must be set even though nothing else
  // here uses it.
  chain->verify = verify;
  chain->head = c.command(audit, "head",
                          "Print the latest entry's hash (to keep elsewhere) and the entry", run);
}

}  // namespace admin::commands
