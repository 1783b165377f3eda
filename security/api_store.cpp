// Opening a client's store on PostgreSQL, its calls and its change check, and what a
// desktop does through the store's functions.
#include "security/api_store.h"

#include <optional>

#include "security/api_schema.h"
#include "security/errors.h"
#include "security/names.h"
#include "security/password.h"
#include "security/pg_backend.h"
#include "security/schema.h"
#include "security/store_core.h"
#include "security/utf8.h"

namespace sec {

namespace {

// SQLSTATEs the version check tells apart: the schema or the function is missing (a
// store older than the functions), or the role may not use them.
constexpr const char* kNoFunction = "42883";
constexpr const char* kNoSchema = "3F000";
constexpr const char* kRefused = "42501";
// The server no longer knows the session (ended, expired, another server process).
constexpr const char* kSessionEnded = "OR005";

// A PostgreSQL array of texts, as its input syntax spells one: every element quoted,
// its quotes and backslashes escaped, so no text can end an element or the array.
std::string text_array(const std::vector<std::string>& texts) {
  std::string out = "{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (const char c : texts[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

std::string statement(std::string_view function, std::size_t params) {
  std::string text =
      std::string("SELECT * FROM ") + api_schema::kSchema + "." + std::string(function) + "(";
  for (std::size_t i = 0; i < params; ++i) text += i == 0 ? "?" : ", ?";
  return text + ")";
}

}  // namespace

std::unique_ptr<Store> open_api_store(const StoreAddress& address, const OpenOptions& options) {
  return std::make_unique<ApiStore>(address, options);
}

ApiStore::ApiStore(StoreAddress address, const OpenOptions& options)
    : Store(std::move(address), Access::Client),
      options_(options),
      display_(address_.display()),
      conn_(pg_backend::connect(address_.target, display_, options.busy_timeout_ms,
                                options.statement_timeout_ms)) {
  base::Lock lock(mutex_);
  if (opened_current()) return;
  check_version();
  conn_->seen();
  known_changes_ = static_cast<uint64_t>(call_open("change_count", {}).at(0).integer(0));
}

bool ApiStore::opened_current() {
  // The store as this program left it answers everything the opening needs in one call;
  // any other (older functions, no store yet, a role that may not use it) is left to
  // check_version, which tells them apart.
  conn_->seen();
  sql::Rows rows;
  try {
    rows = call_open("opening", {});
  } catch (const StoreError&) {
    const std::string state = conn_->last_error_state();
    if (state == kNoFunction || state == kNoSchema || state == kRefused) return false;
    throw;
  }
  if (rows.size() != 1 || rows[0].integer(0) != kSchemaVersion ||
      rows[0].integer(1) != api_schema::kApiRevision ||
      rows[0].text(2) != api_schema::api_fingerprint()) {
    return false;
  }
  known_changes_ = static_cast<uint64_t>(rows[0].integer(3));
  return true;
}

void ApiStore::check_version() {
  // Brought up to date here when this role holds the owner's rights, as a test's or a
  // single machine's superuser does; else told who must.
  // Taken here, where the lock is seen held: the analysis does not follow it into the lambda.
  sql::Connection& conn = *conn_;
  const auto migrate_or_refuse = [this, &conn](const std::string& what) {
    try {
      schema::migrate(conn, options_.create, display_, options_.roles);
    } catch (const StoreError& m) {
      if (m.fault() != Fault::Unreadable && m.fault() != Fault::NotPermitted) throw;
      throw StoreError(Fault::NotPermitted,
                       "security store " + display_ + ": " + what +
                           ", it must first be brought up to date by its owner (ordav-admin "
                           "init run as a member of its owner role migrates it and changes "
                           "nothing else in a store that is set up)");
    }
  };
  int64_t version = 0;
  try {
    version = conn_->query("SELECT ordav_api.store_version()").at(0).integer(0);
  } catch (const StoreError& e) {
    const std::string state = conn_->last_error_state();
    if (state == kRefused) {
      throw StoreError(Fault::NotPermitted,
                       "security store " + display_ +
                           ": this database role may not use the store (its administrator "
                           "grants the store's desktop or administration role to it)");
    }
    if (state != kNoFunction && state != kNoSchema) throw;
    // Older than the functions (or no store yet).
    migrate_or_refuse("made by an older program");
    version = conn_->query("SELECT ordav_api.store_version()").at(0).integer(0);
  }
  if (version > kSchemaVersion) {
    throw StoreError(Fault::NewerSchema, "security store " + display_ +
                                             ": written by a newer program (schema version " +
                                             std::to_string(version) +
                                             "; this program knows up to version " +
                                             std::to_string(kSchemaVersion) + ")");
  }
  if (version < kSchemaVersion) {
    // Functions of a version this program reads, but an older one.
    migrate_or_refuse("at schema version " + std::to_string(version));
    return;
  }
  // Tables of this version, but functions that are not this program's: a client
  // calls none of them, as they may take or answer other things than it expects.
  const api_schema::ApiFound api = api_schema::api_found(*conn_);
  if (api.fit == api_schema::ApiFit::Newer) {
    throw StoreError(Fault::NewerSchema, api_schema::newer_api_message(display_, api.revision));
  }
  if (api.fit == api_schema::ApiFit::Older) {
    migrate_or_refuse("its functions are not this program's (revision " +
                      std::to_string(api.revision) + ", this program's " +
                      std::to_string(api_schema::kApiRevision) + ")");
  }
}

sql::Rows ApiStore::call_open(std::string_view function, const sql::Params& params) {
  return conn_->query(statement(function, params.size()), params);
}

sql::Rows ApiStore::call(std::string_view function, const sql::Params& params) {
  for (int resumed = 0;; ++resumed) {
    sql::Params all;
    all.reserve(params.size() + 1);
    all.emplace_back(token_for("this"));
    all.insert(all.end(), params.begin(), params.end());
    try {
      return conn_->query(statement(function, all.size()), all);
    } catch (const StoreError&) {
      if (conn_->last_error_state() != kSessionEnded) throw;
      // The server checks the session before a function does anything, so nothing
      // was done: the call may be made again once the session is back.
      // (Made again once more meanwhile, the session is resumed once more; no more.)
      if (resumed >= 2 || conn_->connections_made() == resumable_.connection) {
        // Ended on the server by the server: expired, its user disabled or unmade.
        end_session("the store ended it");
        throw StoreError(Fault::SessionEnded, "security store " + display_ + ": " + ended_);
      }
    }
    // The connection was made again since the sign-in, and its server process never
    // knew the session: sign in again as the same user, then call again.
    resume();
  }
}

const std::string& ApiStore::token_for(std::string_view what) const {
  if (token_.empty() && !ended_.empty())
    throw StoreError(Fault::SessionEnded, "security store " + display_ + ": " + ended_);
  if (token_.empty()) {
    throw StoreError(Fault::NotPermitted,
                     "security store " + display_ + ": " + std::string(what) + " needs a sign-in");
  }
  return token_;
}

bool ApiStore::own(std::string_view user, std::string_view what) const {
  token_for(what);
  if (name_key(user) == name_key(session_->user)) return true;
  if (session_->administrator) return false;
  throw StoreError(Fault::NotPermitted, "security store " + display_ + ": " + std::string(what) +
                                            " needs that user's own session");
}

void ApiStore::not_yet(std::string_view what) const {
  throw StoreError(Fault::Internal, "security store " + display_ + ": " + std::string(what) +
                                        " is not available yet through the store's functions");
}

std::optional<Session> ApiStore::session() const {
  base::Lock lock(mutex_);
  return session_;
}

uint64_t ApiStore::change_count() {
  base::Lock lock(mutex_);
  conn_->seen();
  known_changes_ = static_cast<uint64_t>(call_open("change_count", {}).at(0).integer(0));
  return known_changes_;
}

bool ApiStore::maybe_changed(uint64_t version) {
  base::Lock lock(mutex_);
  // Anyone who may connect may notify the change channel. Whatever came since the last
  // look (one notification or a thousand, or a connection made again) costs one read
  // of the change count, and only a count that moved makes the caller reload.
  if (conn_->changed_elsewhere()) {
    conn_->seen();
    known_changes_ = static_cast<uint64_t>(call_open("change_count", {}).at(0).integer(0));
  }
  // A session whose connection was made again is resumed by the reload this asks for,
  // so the caller learns at once whether the store still takes it.
  if (!token_.empty() && conn_->connections_made() != resumable_.connection) return true;
  return known_changes_ != version;
}

uint64_t ApiStore::round_trips() const {
  base::Lock lock(mutex_);
  return conn_->round_trips();
}

// ---- what a desktop does ----

bool ApiStore::empty() {
  base::Lock lock(mutex_);
  return call_open("empty", {}).at(0).text(0) == "t";
}

void ApiStore::initialize(const FirstAdministrator& first, const Actor& actor) {
  check_name(first.name, "user name", kUserWidth);
  check_name(first.group, "group code", kGroupWidth);
  check_name(first.application, "application", kApplicationWidth);
  check_text(first.version_text, "version text", kVersionWidth);
  // The password stays here: the server keeps only the verifier made of it.
  const std::string verifier = make_verifier(first.password, options_.password_cost);
  base::Lock lock(mutex_);
  call_open("initialize", {first.name, first.group, first.application, first.version_text, verifier,
                           core::printable(actor.origin)});
}

std::vector<Application> ApiStore::list_applications() {
  base::Lock lock(mutex_);
  std::vector<Application> apps;
  for (const sql::Row& row : call_open("applications", {}))
    apps.push_back({row.text(0), row.text(1)});
  return apps;
}

std::shared_ptr<const Decisions> ApiStore::load_decisions(std::string_view user,
                                                          std::string_view application) {
  if (!is_utf8(user) || !is_utf8(application)) {
    return Decisions::refuse_all(core::printable(user), core::printable(application));
  }
  base::Lock lock(mutex_);
  conn_->seen();
  const sql::Rows rows = call("decisions", {std::string(user), std::string(application)});
  std::optional<User> found;
  std::optional<Application> app;
  std::vector<Rule> rules;
  std::vector<ProcedureSecurity> procedures;
  std::vector<ControlRule> controls;
  for (const sql::Row& row : rows) {
    // The columns after the kind are those the store's parts read records with.
    sql::Row cells;
    cells.cells.assign(row.cells.begin() + 1, row.cells.end());
    const std::string& kind = row.text(0);
    if (kind == "version") {
      known_changes_ = static_cast<uint64_t>(cells.integer(0));
    } else if (kind == "user") {
      found = core::read_user(cells);
    } else if (kind == "application") {
      app = Application{cells.text(0), cells.text(1)};
    } else if (kind == "rule") {
      rules.push_back(core::read_rule(cells));
    } else if (kind == "procedure") {
      procedures.push_back({"", cells.text(0), cells.flag(1)});
    } else if (kind == "control") {
      controls.push_back({"", cells.text(0), cells.text(1), cells.text(2),
                          core::answer_char(cells.text(3)), core::answer_char(cells.text(4))});
    }
  }
  if (!found || !app)
    return Decisions::refuse_all(core::printable(user), core::printable(application));
  for (ProcedureSecurity& p : procedures) p.application = app->code;
  for (ControlRule& c : controls) c.application = app->code;
  return std::make_shared<const Decisions>(std::move(*found), std::move(*app), std::move(rules),
                                           procedures, controls, known_changes_);
}

void ApiStore::append_audit(const std::vector<AuditEntry>& entries) {
  if (entries.empty()) return;
  std::vector<std::string> actions, applications, procedures, details;
  for (const AuditEntry& e : entries) {
    actions.push_back(core::printable(e.action, 40));
    applications.push_back(core::printable(e.application));
    procedures.push_back(core::printable(e.procedure));
    details.push_back(core::printable(e.detail, 1000));
  }
  // Entries of one call come from one place; the first says where.
  const std::string origin = core::printable(entries.front().origin);
  locked_call("append_audit", {text_array(actions), text_array(applications),
                               text_array(procedures), text_array(details), origin});
}

void ApiStore::set_user_preferences(std::string_view user, bool hide_tree, bool floating,
                                    const Actor& actor) {
  base::Lock lock(mutex_);
  if (!own(user, "changing another user's preferences")) {
    call("set_user_preferences",
         {std::string(user), std::string(hide_tree ? "t" : "f"), std::string(floating ? "t" : "f"),
          core::printable(actor.origin)});
    return;
  }
  call("set_own_preferences", {std::string(hide_tree ? "t" : "f"),
                               std::string(floating ? "t" : "f"), core::printable(actor.origin)});
}

std::optional<User> ApiStore::find_user(std::string_view user) {
  base::Lock lock(mutex_);
  // The server answers a session that waits for its user's new password its own user
  // (what the sign-in reads); the library, as on every back end, answers it nothing.
  if (session_ && session_->must_change_password) {
    throw StoreError(Fault::NotPermitted, "security store " + display_ +
                                              ": the session's user must first choose a new "
                                              "password");
  }
  const sql::Rows rows = own(user, "reading another user") ? call("own_user", {})
                                                           : call("find_user", {std::string(user)});
  if (rows.empty()) return std::nullopt;
  return core::read_user(rows[0]);
}

std::vector<Group> ApiStore::list_groups() {
  base::Lock lock(mutex_);
  std::vector<Group> groups;
  for (const sql::Row& row : call("groups", {})) groups.push_back({row.text(0), row.text(1)});
  return groups;
}

Explanation ApiStore::explain(std::string_view user, std::string_view application,
                              std::string_view procedure) {
  return explain_all(user, application, {std::string(procedure)}).front();
}

std::vector<Explanation> ApiStore::explain_all(std::string_view user, std::string_view application,
                                               const std::vector<std::string>& procedures) {
  bool others = false;
  {
    base::Lock lock(mutex_);
    others = !own(user, "explaining another user's decisions");
  }
  if (others) return explain_others(user, application, procedures);
  // The session's own decisions, as the server gives them, weighed here as the panel
  // weighs them.
  const auto decisions = load_decisions(user, application);
  // The session's own user is known: only an application that is none comes back so.
  if (!decisions->known_user()) {
    throw StoreError(Fault::NotFound, "no application \"" + core::printable(application) + "\"");
  }
  std::vector<Explanation> out;
  for (const std::string& procedure : procedures) {
    Explanation e = decisions->explain(procedure);
    e.user = decisions->user().name;
    out.push_back(std::move(e));
  }
  return out;
}

// The server's function saves one group's settings; a change of several groups is one
// call for each in one transaction of this connection, so all of it is saved or none.
// A change naming no group at all only says whether control security is defined.
void ApiStore::define_control_security(const ControlSecurityChange& change, const Actor& actor) {
  check_name(change.application, "application", kApplicationWidth);
  check_name(change.procedure, "procedure", kProcedureWidth);
  if (!change.group.empty()) check_name(change.group, "group code", kGroupWidth);
  struct GroupCall {
    std::string group;
    std::vector<std::string> controls, noejecs, vers;
  };
  std::vector<GroupCall> calls;
  auto call_for = [&calls](const std::string& group) -> GroupCall& {
    for (GroupCall& c : calls) {
      if (name_key(c.group) == name_key(group)) return c;
    }
    return calls.emplace_back(GroupCall{group, {}, {}, {}});
  };
  if (!change.group.empty()) call_for(change.group);
  for (const auto& c : change.controls) {
    check_name(c.control, "control", kControlWidth);
    check_name(group_of(change, c), "group code", kGroupWidth);
    core::check_scc_char(c.noejec, "SCCNOEJEC");
    core::check_scc_char(c.ver, "SCCVER");
    GroupCall& g = call_for(group_of(change, c));
    g.controls.push_back(c.control);
    g.noejecs.emplace_back(1, c.noejec);
    g.vers.emplace_back(1, c.ver);
  }
  if (calls.empty()) {
    set_procedure_security({change.application, change.procedure, change.defined}, actor);
    return;
  }
  base::Lock lock(mutex_);
  const std::string defined(change.defined ? "t" : "f");
  std::optional<sql::Transaction> tx;
  if (calls.size() > 1) tx.emplace(*conn_, sql::Transaction::Write);
  for (const GroupCall& g : calls) {
    call("define_control_security",
         {change.application, change.procedure, defined, g.group, text_array(g.controls),
          text_array(g.noejecs), text_array(g.vers), core::printable(actor.origin)});
  }
  if (tx) tx->commit();
}

std::vector<ProcedureSecurity> ApiStore::list_procedure_security(std::string_view application) {
  return core::read_each(locked_call("procedure_security", {std::string(application)}),
                         core::read_procedure);
}

std::vector<ControlRule> ApiStore::list_control_rules(std::string_view application,
                                                      std::string_view procedure) {
  return core::read_each(
      locked_call("control_rules", {std::string(application), std::string(procedure)}),
      core::read_control);
}

// ---- the palette ----

OptionMarks ApiStore::option_marks(std::string_view user, std::string_view application) {
  check_name(user, "user name", kUserWidth);
  check_name(application, "application code", kApplicationWidth);
  base::Lock lock(mutex_);
  OptionMarks marks;
  for (const sql::Row& row : call("option_marks", {std::string(user), std::string(application)})) {
    (row.text(0) == "pinned" ? marks.favourites : marks.recents).push_back(row.text(1));
  }
  return marks;
}

void ApiStore::note_recent_option(std::string_view user, std::string_view application,
                                  std::string_view procedure) {
  check_name(user, "user name", kUserWidth);
  check_name(application, "application code", kApplicationWidth);
  check_name(procedure, "procedure", kProcedureWidth);
  locked_call("note_recent_option",
              {std::string(user), std::string(application), std::string(procedure)});
}

void ApiStore::set_favourite_option(std::string_view user, std::string_view application,
                                    std::string_view procedure, bool favourite) {
  check_name(user, "user name", kUserWidth);
  check_name(application, "application code", kApplicationWidth);
  check_name(procedure, "procedure", kProcedureWidth);
  locked_call("set_favourite_option", {std::string(user), std::string(application),
                                       std::string(procedure), std::string(favourite ? "t" : "f")});
}

std::vector<OptionAlias> ApiStore::list_option_aliases(std::string_view application) {
  if (!application.empty()) check_name(application, "application code", kApplicationWidth);
  return core::read_each(locked_call("option_aliases", {std::string(application)}),
                         core::read_alias);
}

bool ApiStore::shows_refused(std::string_view application) {
  check_name(application, "application code", kApplicationWidth);
  base::Lock lock(mutex_);
  return call("shows_refused", {std::string(application)}).at(0).text(0) == "t";
}

AccessRequest ApiStore::request_access(std::string_view user, std::string_view application,
                                       std::string_view procedure, const Actor& actor) {
  check_name(user, "user name", kUserWidth);
  check_name(application, "application code", kApplicationWidth);
  check_name(procedure, "procedure", kProcedureWidth);
  base::Lock lock(mutex_);
  const sql::Rows rows =
      call("request_access", {std::string(user), std::string(application), std::string(procedure),
                              core::printable(actor.origin)});
  const sql::Row& r = rows.at(0);
  return {r.text(0), r.text(1), r.text(2), r.text(3), r.text(4)};
}

}  // namespace sec
