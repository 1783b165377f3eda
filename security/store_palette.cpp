/*
 * Keeps a user's pinned and recently used options in an application, and for each application the
 * aliases of its options, whether refused options are shown, and the requests for access. Pins and
 * recents share one row per user, application and option, with an order column for each; the row
 * is deleted once both are empty. Changes to aliases and to the refused setting are audited and
 * move the change count, an access request is only audited, and marks do neither. The read_
 * functions expect the lock to be held, while the PaletteData methods take it themselves.
 */
#include "security/store_palette.h"

#include "security/audit.h"
#include "security/errors.h"
#include "security/names.h"
#include "security/store_rules.h"

namespace sec::core {

namespace {

void check_option(std::string_view user, std::string_view application, std::string_view procedure) {
  check_name(user, "user name", kUserWidth);
  check_name(application, "application code", kApplicationWidth);
  check_name(procedure, "procedure", kProcedureWidth);
}

// The two orders a mark may stand in, each with its own two statements: the next
// number of the user's order in the application, and the mark put at that number.
struct MarkOrder {
  // Binds the user id and the application id, in that order.
  const char* next;
  // Binds the user id, the application id, the option's key and the number, in that order.
  const char* put;
};
// On conflict only used_order is overwritten, so an option that is also pinned keeps its pin.
// kPinnedOrder does the same the other way round.
constexpr MarkOrder kUsedOrder{
    "SELECT COALESCE(MAX(used_order), 0) + 1 FROM option_marks WHERE user_id = ? AND "
    "application_id = ?",
    "INSERT INTO option_marks (user_id, application_id, proc_key, used_order) "
    "VALUES (?, ?, ?, ?) ON CONFLICT (user_id, application_id, proc_key) "
    "DO UPDATE SET used_order = excluded.used_order"};
constexpr MarkOrder kPinnedOrder{
    "SELECT COALESCE(MAX(pinned_order), 0) + 1 FROM option_marks WHERE user_id = ? AND "
    "application_id = ?",
    "INSERT INTO option_marks (user_id, application_id, proc_key, pinned_order) "
    "VALUES (?, ?, ?, ?) ON CONFLICT (user_id, application_id, proc_key) "
    "DO UPDATE SET pinned_order = excluded.pinned_order"};

// Puts the option's mark last in `order`; the number it now has.
int64_t put_last(sql::Connection& db, const MarkOrder& order, int64_t user_id, int64_t app_id,
                 const std::string& key) {
  // MAX skips rows whose order is NULL, and COALESCE makes the first number 1. With A at 3 and B
  // at 7, marking A again gives it 8, which puts it after B; the number it leaves is not filled
  // again. Call it inside a write, so that no other mark can take the same number between the two
  // statements.
  const sql::Rows top = db.query(order.next, {user_id, app_id});
  const int64_t next = top.empty() ? 1 : top[0].integer(0);
  db.query(order.put, {user_id, app_id, key, next});
  return next;
}

}  // namespace

// Throws NotFound when either is missing. The braces evaluate left to right, so an unknown user is
// reported before an unknown application.
std::pair<int64_t, int64_t> PaletteData::ids(std::string_view user, std::string_view application) {
  return {core_.require_id("users", "name_key", user, "user"),
          core_.require_id("applications", "code_key", application, "application")};
}

OptionMarks PaletteData::option_marks(std::string_view user, std::string_view application) {
  check_name(user, "user name", kUserWidth);
  check_name(application, "application code", kApplicationWidth);
  return core_.read([&] {
    OptionMarks out;
    const auto user_id = core_.find_id("users", "name_key", user);
    const auto app_id = core_.find_id("applications", "code_key", application);
    // Reading is lenient where the writing methods are strict: an unknown user or application
    // simply has no marks, while ids() would throw.
    if (!user_id || !app_id) return out;
    // Pins come in the order they were made, the oldest first. What is returned is the folded key,
    // not a display name.
    for (const sql::Row& r : core_.db().query(
             "SELECT proc_key FROM option_marks WHERE user_id = ? AND application_id = ? AND "
             "pinned_order IS NOT NULL ORDER BY pinned_order",
             {*user_id, *app_id}))
      out.favourites.push_back(r.text(0));
    // Descending, so the option used last comes first.
    for (const sql::Row& r : core_.db().query(
             "SELECT proc_key FROM option_marks WHERE user_id = ? AND application_id = ? AND "
             "used_order IS NOT NULL ORDER BY used_order DESC",
             {*user_id, *app_id}))
      out.recents.push_back(r.text(0));
    // The list is sorted newest first, so the cut drops the oldest. The size test matters, since
    // resize() on a shorter list would pad it with empty strings.
    if (out.recents.size() > kRecentOptions) out.recents.resize(kRecentOptions);
    return out;
  });
}

void PaletteData::note_recent_option(std::string_view user, std::string_view application,
                                     std::string_view procedure) {
  check_option(user, application, procedure);
  core_.write([&] {
    const auto [user_id, app_id] = ids(user, application);
    const int64_t next = put_last(core_.db(), kUsedOrder, user_id, app_id, name_key(procedure));
    // Only the latest are kept; a mark that is neither pinned nor recent goes.
    core_.db().query(
        "UPDATE option_marks SET used_order = NULL WHERE user_id = ? AND application_id = ? "
        "AND used_order <= ?",
        {user_id, app_id, next - static_cast<int64_t>(kRecentOptions)});
    // Must come after the UPDATE, which is what leaves a row with no order at all. A pinned option
    // keeps its row and only stops being recent.
    core_.db().query(
        "DELETE FROM option_marks WHERE user_id = ? AND application_id = ? AND "
        "used_order IS NULL AND pinned_order IS NULL",
        {user_id, app_id});
  });
}

void PaletteData::set_favourite_option(std::string_view user, std::string_view application,
                                       std::string_view procedure, bool favourite) {
  check_option(user, application, procedure);
  core_.write([&] {
    const auto [user_id, app_id] = ids(user, application);
    const std::string key = name_key(procedure);
    if (favourite) {
      // Asked first because put_last would give an option that is already pinned a new number and
      // move it to the end.
      const sql::Rows pinned = core_.db().query(
          "SELECT pinned_order FROM option_marks WHERE user_id = ? AND application_id = ? AND "
          "proc_key = ? AND pinned_order IS NOT NULL",
          {user_id, app_id, key});
      // Leaves only the lambda; write() goes on and commits a transaction that changed nothing.
      if (!pinned.empty()) return;  // pinned already: it keeps its place
      put_last(core_.db(), kPinnedOrder, user_id, app_id, key);
    } else {
      // Unpinning an option that has no mark matches no row here or in the DELETE, so it passes
      // without an error.
      core_.db().query(
          "UPDATE option_marks SET pinned_order = NULL WHERE user_id = ? AND application_id = ? "
          "AND proc_key = ?",
          {user_id, app_id, key});
      // The row stays while used_order is set, so unpinning does not take the option out of the
      // recents.
      core_.db().query(
          "DELETE FROM option_marks WHERE user_id = ? AND application_id = ? AND proc_key = ? "
          "AND used_order IS NULL AND pinned_order IS NULL",
          {user_id, app_id, key});
    }
  });
}

void PaletteData::set_option_alias(const OptionAlias& alias, const Actor& actor) {
  check_name(alias.application, "application code", kApplicationWidth);
  check_name(alias.procedure, "procedure", kProcedureWidth);
  check_words(alias.words, "words", kAliasWidth);
  core_.write([&] {
    const int64_t app_id =
        core_.require_id("applications", "code_key", alias.application, "application");
    // An option has one alias per application, found by its folded key. The name is overwritten
    // along with the words, so lists show the spelling given last.
    core_.db().query(
        "INSERT INTO option_aliases (application_id, proc_name, proc_key, words) "
        "VALUES (?, ?, ?, ?) ON CONFLICT (application_id, proc_key) "
        "DO UPDATE SET proc_name = excluded.proc_name, words = excluded.words",
        {app_id, alias.procedure, name_key(alias.procedure), alias.words});
    core_.audit(actor, audit::kAliasSet, "", alias.application, alias.procedure,
                printable(alias.words));
    core_.changed();
  });
}

// Returns false when the option had no alias, but an unknown application throws NotFound.
bool PaletteData::remove_option_alias(std::string_view application, std::string_view procedure,
                                      const Actor& actor) {
  check_name(application, "application code", kApplicationWidth);
  check_name(procedure, "procedure", kProcedureWidth);
  bool removed = false;
  core_.write([&] {
    const int64_t app_id = core_.require_id("applications", "code_key", application, "application");
    // RETURNING yields a row for each alias deleted, so one statement both removes it and tells
    // whether it was there.
    const sql::Rows gone = core_.db().query(
        "DELETE FROM option_aliases WHERE application_id = ? AND proc_key = ? RETURNING proc_key",
        {app_id, name_key(procedure)});
    removed = !gone.empty();
    // Nothing was removed, so there is nothing to audit, and the change count stays put so that no
    // one reloads for it.
    if (!removed) return;
    core_.audit(actor, audit::kAliasRemoved, "", std::string(application), std::string(procedure),
                "");
    core_.changed();
  });
  return removed;
}

// The application is bound twice: an empty key switches the filter off, any other must equal the
// code's key.
std::vector<OptionAlias> read_aliases(StoreCore& core, std::string_view application) {
  return read_each(
      core.db().query("SELECT a.code, o.proc_name, o.words FROM option_aliases o JOIN "
                      "applications a ON a.id = o.application_id WHERE (? = '' OR a.code_key = "
                      "?) ORDER BY a.code_key, o.proc_key",
                      {name_key(application), name_key(application)}),
      read_alias);
}

std::vector<OptionAlias> PaletteData::list_option_aliases(std::string_view application) {
  // An empty application asks for the aliases of all of them, so only a given name is checked.
  if (!application.empty()) check_name(application, "application code", kApplicationWidth);
  return core_.read([&] { return read_aliases(core_, application); });
}

void PaletteData::set_show_refused(std::string_view application, bool show, const Actor& actor) {
  check_name(application, "application code", kApplicationWidth);
  core_.write([&] {
    const int64_t app_id = core_.require_id("applications", "code_key", application, "application");
    // The table holds one row per application, made the first time the setting is chosen and
    // updated after that.
    core_.db().query(
        "INSERT INTO palette_settings (application_id, show_refused) VALUES (?, ?) "
        "ON CONFLICT (application_id) DO UPDATE SET show_refused = excluded.show_refused",
        {app_id, flag(show)});
    core_.audit(actor, audit::kApplicationChanged, "", std::string(application), "",
                std::string("refused options in the palette: ") + (show ? "shown" : "hidden"));
    core_.changed();
  });
}

bool PaletteData::shows_refused(std::string_view application) {
  check_name(application, "application code", kApplicationWidth);
  return core_.read([&] {
    const sql::Rows rows = core_.db().query(
        "SELECT p.show_refused FROM palette_settings p JOIN applications a ON "
        "a.id = p.application_id WHERE a.code_key = ?",
        {name_key(application)});
    // No row means hidden. That covers an application whose setting was never chosen and one that
    // does not exist, so this method does not tell them apart.
    return !rows.empty() && rows[0].flag(0);
  });
}

// Records that a user asks for an option they are refused, together with the rule that refuses it.
// The decision, the request and the audit entry share one write, so the rule recorded is the one
// in force when the request was stored.
AccessRequest PaletteData::request_access(std::string_view user, std::string_view application,
                                          std::string_view procedure, const Actor& actor) {
  check_option(user, application, procedure);
  AccessRequest made;
  core_.write([&] {
    const auto [user_id, app_id] = ids(user, application);
    // The store decides now what refuses it; what the asking desktop believed is not
    // taken on trust.
    const auto decisions = read_decisions(core_, user, application);
    const Decision d = decisions->decide(procedure);
    // A request makes sense only for a refused option. The throw comes before the INSERT, so
    // neither a request nor an audit entry is made.
    if (d.allowed) {
      throw StoreError(Fault::Conflict,
                       "\"" + printable(user) + "\" may run " + printable(procedure) + " already");
    }
    made.at = utc_now();
    // The user and the application are taken from the decisions instead of the arguments; only the
    // procedure is kept as the caller wrote it.
    made.user = decisions->user().name;
    made.application = decisions->application().code;
    made.procedure = std::string(procedure);
    if (d.rule) {
      // Any effect other than Allow is worded as a deny. A rule that denies PELUN:* in every
      // application gives its subject followed by " deny PELUN:* in *".
      const Rule& r = *d.rule;
      made.rule = r.subject.text() + (r.effect == Effect::Allow ? " allow " : " deny ") +
                  r.procedure + " in " + r.application;
    } else {
      made.rule = "no rule";
    }
    // The rule is kept as text and not as a reference, so the request still tells what refused it
    // after that rule is changed or removed.
    core_.db().query(
        "INSERT INTO access_requests (at, user_id, application_id, proc_name, proc_key, "
        "deciding_rule) VALUES (?, ?, ?, ?, ?, ?)",
        {made.at, user_id, app_id, made.procedure, name_key(procedure), made.rule});
    core_.audit(actor, audit::kAccessRequested, made.user, made.application, made.procedure,
                "refused by " + made.rule);
  });
  // Reached only after write() has committed, so the caller never holds a request that was not
  // stored.
  return made;
}

// Requests come in the order of their ids. The user's name and the application's code are joined
// in from their own tables, while the procedure and the rule are the texts saved with the request.
std::vector<AccessRequest> read_requests(StoreCore& core, std::string_view application) {
  return read_each(
      core.db().query(
          "SELECT r.at, u.name, a.code, r.proc_name, r.deciding_rule FROM access_requests r "
          "JOIN users u ON u.id = r.user_id JOIN applications a ON a.id = r.application_id "
          "WHERE (? = '' OR a.code_key = ?) ORDER BY r.id",
          {name_key(application), name_key(application)}),
      read_request);
}

std::vector<AccessRequest> PaletteData::list_access_requests(std::string_view application) {
  if (!application.empty()) check_name(application, "application code", kApplicationWidth);
  return core_.read([&] { return read_requests(core_, application); });
}

}  // namespace sec::core
