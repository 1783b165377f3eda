// Administration through the store's functions on PostgreSQL: everything an
// administration session does. The server checks, at every call, that the session's
// user is (still) an enabled administrator, checks the input whole and records each
// change with the session's user as its actor; this side makes the password verifiers
// (the password never leaves the client) and turns rows into records.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "security/api_store.h"
#include "security/audit_chain.h"
#include "security/codecs.h"
#include "security/errors.h"
#include "security/names.h"
#include "security/password.h"
#include "security/record_json.h"
#include "security/store_core.h"
#include "security/store_transfer.h"

namespace sec {

namespace {

// Booleans go to the server as the integers 1 and 0, not as SQL booleans; a boolean answer comes
// back as text, which revoke_rule compares with "t".
int64_t flag(bool b) { return b ? 1 : 0; }

std::string kind_text(SubjectKind kind) { return std::string(codec::text(kind)); }

// A rule for everyone has no name of its own, so whatever the subject still holds there is
// dropped. Rule calls, the rule filter and the import all pass through here and so send the same
// empty name.
std::string subject_name(const Subject& s) {
  return s.kind == SubjectKind::Everyone ? std::string() : s.name;
}

// What the export's configuration function gives, as Contents (its audit empty).
Contents read_configuration(const nlohmann::json& j) {
  // Every key is read with at(), so a missing key or a value of the wrong type throws a JSON
  // exception instead of leaving a default; export_streamed turns that into Fault::Corrupt.
  Contents c;
  // The version is this program's own constant, not a value taken from the document.
  c.schema_version = kSchemaVersion;
  for (const auto& a : j.at("applications")) {
    c.applications.push_back({a.at("code").get<std::string>(), a.at("version_text")});
  }
  for (const auto& g : j.at("groups")) c.groups.push_back({g.at("code"), g.at("name")});
  for (const auto& u : j.at("users")) {
    UserRecord r;
    r.user.name = u.at("name");
    r.user.group = u.at("group");
    r.user.disabled = u.at("disabled");
    r.user.locked = u.at("locked");
    r.user.failed_attempts = u.at("failed_attempts");
    r.user.hide_tree = u.at("hide_tree");
    r.user.floating = u.at("floating");
    r.user.created_at = u.at("created_at");
    r.user.administrator = u.at("administrator");
    r.user.must_change_password = u.at("must_change_password");
    r.password_hash = u.at("password_hash");
    c.users.push_back(std::move(r));
  }
  for (const auto& r : j.at("rules")) {
    Rule rule;
    // The kind is settled first, because the next line needs it to decide whether a name is read
    // at all.
    rule.subject.kind =
        codec::stored_kind(r.at("kind").get<std::string>(), "a rule's subject kind");
    // For a rule for everyone the "name" key is not even looked up, so it may be null or absent
    // there without failing the export.
    rule.subject.name = rule.subject.kind == SubjectKind::Everyone ? "" : r.at("name");
    rule.application = r.at("application");
    rule.procedure = r.at("procedure");
    rule.effect = codec::stored_effect(r.at("effect").get<std::string>(), "a rule's effect");
    // The values are matched by position, so their order has to follow the members of the rights.
    // The document says "delete" where the member is called remove, as in write_import_rule.
    rule.rights = {r.at("add"), r.at("modify"), r.at("delete"), r.at("view_only")};
    c.rules.push_back(std::move(rule));
  }
  for (const auto& p : j.at("procedures")) {
    c.procedures.push_back({p.at("application"), p.at("procedure"), p.at("defined")});
  }
  for (const auto& x : j.at("controls")) {
    // Each of the two answers is a string in the document and a single character in the record;
    // set_control_rule makes the opposite conversion when it sends one.
    c.controls.push_back({x.at("application"), x.at("procedure"), x.at("control"), x.at("group"),
                          core::answer_char(x.at("noejec").get<std::string>()),
                          core::answer_char(x.at("ver").get<std::string>())});
  }
  for (const auto& a : j.at("aliases")) {
    c.aliases.push_back({a.at("application"), a.at("procedure"), a.at("words")});
  }
  for (const auto& code : j.at("refused_shown")) c.refused_shown.push_back(code.get<std::string>());
  for (const auto& r : j.at("requests")) {
    c.requests.push_back(
        {r.at("at"), r.at("user"), r.at("application"), r.at("procedure"), r.at("rule")});
  }
  return c;
}

// The import function takes a rule's subject and rights member by member.
record_json::Json write_import_rule(const Rule& r) {
  // These keys are the ones read_configuration reads from an exported rule, so a key renamed in
  // one place has to be renamed in the other and on the server.
  return {{"kind", kind_text(r.subject.kind)},
          {"name", subject_name(r.subject)},
          {"application", r.application},
          {"procedure", r.procedure},
          {"effect", std::string(codec::text(r.effect))},
          {"add", r.rights.add},
          {"modify", r.rights.modify},
          {"delete", r.rights.remove},
          {"view_only", r.rights.view_only}};
}

// Contents as the import function takes them.
record_json::Json write_configuration(const Contents& c) {
  using record_json::write_all;
  // Only rules need a writer of their own; the other lists use the default one of write_all. The
  // audit trail is not among the sections, so entries carried by the contents are not sent.
  return {{"schema_version", c.schema_version},
          {"applications", write_all(c.applications)},
          {"groups", write_all(c.groups)},
          {"users", write_all(c.users)},
          {"rules", write_all(c.rules, write_import_rule)},
          {"procedures", write_all(c.procedures)},
          {"controls", write_all(c.controls)},
          {"aliases", write_all(c.aliases)},
          {"refused_shown", write_all(c.refused_shown)},
          {"requests", write_all(c.requests)}};
}

// Rows asked for in one audit_page call of an export. The loop also takes a page shorter than this
// as the last one, so the size requested and the size compared must stay the same constant.
constexpr int64_t kAuditPage = 2000;

}  // namespace

// Break-glass is for the store's owner alone, who opens the store as its owner.
void ApiStore::recover(std::string_view, const Actor&) {
  throw StoreError(
      Fault::NotPermitted,
      "security store " + display_ + ": recover needs the store's own credentials (its owner)");
}

// ---- users ----

void ApiStore::add_user(const NewUser& user, const Actor& actor) {
  // Checked before the hash is made, so a name the server would refuse costs none.
  check_name(user.name, "user name", kUserWidth);
  // The hash is made before locked_call takes the mutex, so its deliberate cost does not hold up
  // other threads using the store.
  const std::string verifier = make_verifier(user.password, options_.password_cost);
  locked_call("add_user", {user.name, user.group, verifier, flag(user.hide_tree),
                           flag(user.floating), flag(user.must_change_password), actor.origin});
}

// This cannot be a plain locked_call: comparing with the session, changing the password and
// replacing the kept key must happen under one lock, or another thread could sign out or in
// between them.
void ApiStore::set_password(std::string_view user, std::string_view password, const Actor& actor) {
  check_name(user, "user name", kUserWidth);
  NewPassword made = new_password(password, options_.password_cost);
  base::Lock lock(mutex_);
  // Decided before the call, since call() may forget the session when the server no longer knows
  // it. Both names go through name_key, so a different spelling with the same key still counts as
  // the session's own user.
  const bool mine = session_ && name_key(user) == name_key(session_->user);
  // When the server refuses, the exception skips the replacement below, and the kept key still
  // belongs to the password that remains in force.
  call("set_password", {std::string(user), made.verifier, actor.origin});
  // An administrator's own new password: the session keeps its key from now on.
  if (mine) resumable_.key = std::move(made.key);
}

void ApiStore::set_disabled(std::string_view user, bool disabled, const Actor& actor) {
  locked_call("set_disabled", {std::string(user), flag(disabled), actor.origin});
}

void ApiStore::unlock_user(std::string_view user, const Actor& actor) {
  locked_call("unlock_user", {std::string(user), actor.origin});
}

void ApiStore::set_user_group(std::string_view user, std::string_view group, const Actor& actor) {
  locked_call("set_user_group", {std::string(user), std::string(group), actor.origin});
}

void ApiStore::set_administrator(std::string_view user, bool administrator, const Actor& actor) {
  locked_call("set_administrator", {std::string(user), flag(administrator), actor.origin});
}

std::vector<User> ApiStore::list_users() {
  base::Lock lock(mutex_);
  std::vector<User> users;
  // The rows returned by call() live until the loop ends because they are the range itself; the
  // lock is held while they are read.
  for (const sql::Row& row : call("list_users", {})) users.push_back(core::read_user(row));
  return users;
}

// ---- groups and applications ----

void ApiStore::add_group(const Group& group, const Actor& actor) {
  locked_call("add_group", {group.code, group.name, actor.origin});
}

void ApiStore::rename_group(std::string_view code, std::string_view name, const Actor& actor) {
  locked_call("rename_group", {std::string(code), std::string(name), actor.origin});
}

void ApiStore::remove_group(std::string_view code, const Actor& actor) {
  locked_call("remove_group", {std::string(code), actor.origin});
}

void ApiStore::add_application(const Application& application, const Actor& actor) {
  locked_call("add_application", {application.code, application.version_text, actor.origin});
}

void ApiStore::set_version_text(std::string_view code, std::string_view text, const Actor& actor) {
  locked_call("set_version_text", {std::string(code), std::string(text), actor.origin});
}

void ApiStore::remove_application(std::string_view code, const Actor& actor) {
  locked_call("remove_application", {std::string(code), actor.origin});
}

// ---- procedure rules ----

void ApiStore::set_rule(const Rule& rule, const Actor& actor) {
  // Parameters are matched by position: application, kind, name, procedure, effect, the four
  // rights, then the origin. Only the origin of the actor is sent, since the server takes the user
  // from the session.
  locked_call(
      "set_rule",
      {rule.application, kind_text(rule.subject.kind), subject_name(rule.subject), rule.procedure,
       std::string(codec::text(rule.effect)), flag(rule.rights.add), flag(rule.rights.modify),
       flag(rule.rights.remove), flag(rule.rights.view_only), actor.origin});
}

bool ApiStore::revoke_rule(std::string_view application, const Subject& subject,
                           std::string_view procedure, const Actor& actor) {
  base::Lock lock(mutex_);
  const sql::Rows rows =
      call("revoke_rule", {std::string(application), kind_text(subject.kind), subject_name(subject),
                           std::string(procedure), actor.origin});
  // PostgreSQL writes a true boolean as "t" in text form; "f" or no row at all gives false.
  return !rows.empty() && rows[0].text(0) == "t";
}

std::vector<Rule> ApiStore::list_rules(const RuleFilter& filter) {
  base::Lock lock(mutex_);
  std::vector<Rule> rules;
  // Without a subject in the filter both kind and name are sent empty. A filter on everyone also
  // has an empty name but still sends its kind, which is what tells the two apart.
  const std::string kind = filter.subject ? kind_text(filter.subject->kind) : std::string();
  const std::string name = filter.subject ? subject_name(*filter.subject) : std::string();
  for (const sql::Row& row : call("list_rules", {filter.application, kind, name, filter.procedure}))
    rules.push_back(core::read_rule(row));
  return rules;
}

// ---- control security ----

void ApiStore::set_procedure_security(const ProcedureSecurity& row, const Actor& actor) {
  locked_call("set_procedure_security",
              {row.application, row.procedure, flag(row.defined), actor.origin});
}

void ApiStore::set_control_rule(const ControlRule& rule, const Actor& actor) {
  // The two answers are single characters in the record and travel as strings of length one.
  locked_call("set_control_rule",
              {rule.application, rule.procedure, rule.control, rule.group,
               std::string(1, rule.noejec), std::string(1, rule.ver), actor.origin});
}

// ---- the palette's administration ----

void ApiStore::set_option_alias(const OptionAlias& alias, const Actor& actor) {
  locked_call("set_option_alias", {alias.application, alias.procedure, alias.words, actor.origin});
}

bool ApiStore::remove_option_alias(std::string_view application, std::string_view procedure,
                                   const Actor& actor) {
  base::Lock lock(mutex_);
  const sql::Rows rows =
      call("remove_option_alias", {std::string(application), std::string(procedure), actor.origin});
  // Read as in revoke_rule: only a row holding "t" counts as removed.
  return !rows.empty() && rows[0].text(0) == "t";
}

void ApiStore::set_show_refused(std::string_view application, bool show, const Actor& actor) {
  locked_call("set_show_refused", {std::string(application), flag(show), actor.origin});
}

std::vector<AccessRequest> ApiStore::list_access_requests(std::string_view application) {
  // locked_call has released the mutex by the time the rows become records; they were returned by
  // value and the connection is not used again.
  return core::read_each(locked_call("list_access_requests", {std::string(application)}),
                         core::read_request);
}

// ---- audit ----

std::vector<AuditEntry> ApiStore::query_audit(const AuditFilter& filter) {
  base::Lock lock(mutex_);
  std::vector<AuditEntry> out;
  // The limit is the server's to apply, on its newest-first order. With entries 1 to 9 and a limit
  // of 3 it gives 9, 8, 7, and the reversal below returns 7, 8, 9.
  for (const sql::Row& row :
       call("query_audit",
            {filter.user, filter.action, filter.since, filter.actor, filter.application,
             filter.before_id, static_cast<int64_t>(filter.limit)}))
    out.push_back(core::read_audit(row));
  std::reverse(out.begin(), out.end());  // newest first from the server, oldest first here
  return out;
}

AuditCheck ApiStore::verify_audit(std::string_view expected_head) {
  base::Lock lock(mutex_);
  // One read transaction: the walk sees one state of the trail, however long it is.
  sql::Transaction tx(*conn_, sql::Transaction::Read);
  // The chain is checked on this side: verify() asks for pages through the callback, giving the
  // entry to continue after and how many it wants, and compares the result with expected_head. The
  // lambda repeats the lock requirement because the thread safety analysis does not carry a held
  // lock into a lambda's body.
  AuditCheck check = audit_chain::verify(
      [&](int64_t after, int64_t count) ORDAV_REQUIRES(mutex_) {
        // The null is the upper bound that export_streamed fills with its end; here the walk goes
        // on to the end of the trail as the transaction sees it.
        return call("audit_page", {after, nullptr, count});
      },
      expected_head);
  tx.commit();
  return check;
}

std::optional<AuditEntry> ApiStore::audit_head() {
  base::Lock lock(mutex_);
  const sql::Rows rows = call("audit_head", {});
  // No row means a trail without entries, which is not an error.
  if (rows.empty()) return std::nullopt;
  return core::read_audit(rows[0]);
}

StoreFacts ApiStore::facts() {
  base::Lock lock(mutex_);
  StoreFacts f;
  const sql::Rows rows = call("facts", {});
  // Without a row the version and the owner keep their defaults; the transport is filled in either
  // way, since it comes from the connection.
  if (!rows.empty()) {
    f.schema_version = static_cast<int>(rows[0].integer(0));
    f.owner = rows[0].text(1);
  }
  // The server would say how this connection reaches it only to a role that may read
  // every connection's state; libpq knows.
  f.transport = conn_->transport();
  return f;
}

// ---- export and import ----

void ApiStore::export_streamed(const std::function<void(const Contents&)>& configuration,
                               const std::function<void(const AuditEntry&)>& entry) {
  // The lock is held until the last entry is delivered, so both callbacks run under it: they must
  // not call back into this store, and a slow one keeps other threads waiting.
  base::Lock lock(mutex_);
  // One read transaction: the configuration and the trail as they stood at one moment.
  sql::Transaction tx(*conn_, sql::Transaction::Read);
  const sql::Rows rows = call("export_configuration", {});
  // Declared outside the try block because "audit_end" is still read from it after the
  // configuration has been delivered.
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(rows.at(0).text(0));
    // The whole configuration is converted before the callback sees it, so a malformed document
    // throws with nothing delivered. The callback also runs before the first audit entry.
    configuration(read_configuration(j));
  } catch (const nlohmann::json::exception& e) {
    throw StoreError(Fault::Corrupt, "security store " + display_ +
                                         ": the export's configuration could not be read (" +
                                         e.what() + ")");
  }
  // The trail a page at a time, up to the last entry there was when the
  // configuration was read.
  const int64_t end = j.value("audit_end", int64_t{0});
  // The id of the last entry delivered; pages start after it, so 0 asks for the trail from its
  // beginning.
  int64_t after = 0;
  for (;;) {
    const sql::Rows page = call("audit_page", {after, end, kAuditPage});
    for (const sql::Row& row : page) entry(core::read_audit(row));
    // With 5000 entries the pages hold 2000, 2000 and 1000 rows, and the short third one ends the
    // loop. With exactly 4000 the second page is full, so a third, empty call is needed to find
    // the end.
    if (static_cast<int64_t>(page.size()) < kAuditPage) break;
    // The first column is the entry's id. The page is full here, hence not empty, so back() has a
    // row to give.
    after = page.back().integer(0);
  }
  tx.commit();
}

void ApiStore::import_contents(const Contents& contents, const Actor& actor) {
  // Checked here first for the library's own messages; the server checks again.
  core::StoreTransfer::check_contents(contents);
  // The caller's contents are const, so the hashes are converted in a copy.
  Contents sent = contents;
  for (UserRecord& u : sent.users) {
    // A user without a password hash keeps it empty; only existing ones are converted.
    if (!u.password_hash.empty()) u.password_hash = convert_hash(u.password_hash);
  }
  // The whole configuration travels as one JSON text in a single function call, so there is no
  // sequence of calls that could stop halfway.
  const std::string document = write_configuration(sent).dump();
  locked_call("import_contents", {document, actor.origin});
}

// ---- explaining any user's decisions ----

std::vector<Explanation> ApiStore::explain_others(std::string_view user,
                                                  std::string_view application,
                                                  const std::vector<std::string>& procedures) {
  // The stored spelling of the application, as the decisions name it.
  Application app{std::string(application), ""};
  // This has to come before the lock below, as list_applications() takes the same mutex itself. It
  // is therefore also outside the read transaction.
  for (const Application& a : list_applications()) {
    // When no application matches, app keeps the code as the caller wrote it, with an empty
    // version text.
    if (name_key(a.code) == name_key(application)) app = a;
  }
  std::shared_ptr<const Decisions> decisions;
  {
    // The block ends the lock once the decisions are built; the explanations below need neither
    // the connection nor the session.
    base::Lock lock(mutex_);
    // One read transaction: the user and the rules weighed as they stood together.
    sql::Transaction tx(*conn_, sql::Transaction::Read);
    std::vector<Rule> rules;
    for (const sql::Row& row : call("user_rules", {std::string(user), std::string(application)}))
      rules.push_back(core::read_rule(row));
    const sql::Rows found = call("find_user", {std::string(user)});
    tx.commit();
    // An unknown user is not an error: the decisions then refuse everything. For a known one no
    // control security is loaded, which is enough because this object is used only for the
    // explanations below and is not handed out.
    decisions = found.empty()
                    ? Decisions::refuse_all(core::printable(user), app.code)
                    : std::make_shared<const Decisions>(
                          core::read_user(found[0]), app, std::move(rules),
                          std::vector<ProcedureSecurity>{}, std::vector<ControlRule>{}, 0);
  }
  std::vector<Explanation> out;
  // One explanation per requested procedure, in the order given and with repeats kept. All are
  // answered from the same decisions, so a longer list costs no further calls to the server.
  for (const auto& procedure : procedures) {
    Explanation e = decisions->explain(procedure);
    // A known user is named in the stored spelling, an unknown one by the printable form of what
    // was asked for.
    e.user = decisions->known_user() ? decisions->user().name : core::printable(user);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace sec
