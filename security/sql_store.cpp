// The one implementation of Store: the parts, each managing its own tables, over one
// core (the connection, its lock and the change count). This file puts them together
// behind the Store interface, and first asks the access guard whether the store may do
// what is asked for whom it acts (store_access.h).
#include "security/sql_store.h"

#include <pwd.h>
#include <sys/stat.h>

#include <array>

#include "security/audit.h"
#include "security/names.h"
#include "security/store_access.h"
#include "security/store_audit.h"
#include "security/store_controls.h"
#include "security/store_core.h"
#include "security/store_palette.h"
#include "security/store_rules.h"
#include "security/store_signin.h"
#include "security/store_transfer.h"
#include "security/store_users.h"

namespace sec {

namespace {

// Puts the Store interface over one shared core: a call is usually checked by guard_ first and
// then handed to the part that keeps the tables concerned, with the actor passed through
// guard_.actor on most changes. The guard and the parts are all built on the same core_. sign_in
// begins the session guard_ holds for a Client store, and sign_out or the next sign_in ends it; in
// between, the methods here read it through guard_.session(). For an Owner store sign_in begins no
// session, so code that reads one must also cope with having none.
class SqlStore final : public Store {
 public:
  // The address is moved into the base class first, so the members are built from the base's
  // address_ and not from the parameter, which is empty-handed by then. The same options.access
  // goes to the base and to the guard, so access_ here and the guard start from one value.
  SqlStore(StoreAddress address, const OpenOptions& options)
      : Store(std::move(address), options.access),
        core_(address_, options),
        guard_(core_, options.access),
        users_(core_),
        sign_ins_(core_),
        rules_(core_),
        controls_(core_),
        audit_(core_),
        transfer_(core_),
        palette_(core_) {}

  // ---- first run ----
  bool empty() override { return users_.empty(); }
  // Any client may make the first administrator of an empty store (the desktop's
  // first run): initialize refuses a store that has a user.
  void initialize(const FirstAdministrator& first, const Actor& actor) override {
    // The caller's actor goes on as given, where the administration methods below pass it through
    // guard_.actor first.
    users_.initialize(first, actor);
  }

  // ---- the session ----
  SignInResult sign_in(std::string_view user, std::string_view password,
                       std::string_view application, const Actor& origin) override {
    guard_.end();  // whoever was signed in is not, whatever this attempt's outcome
    SignInResult result = sign_ins_.sign_in(user, password, application, origin);
    // Both are tested because decisions is dereferenced next. A result that fails either test goes
    // back without a session filled in here, and the guard stays ended.
    if (result.outcome == SignInOutcome::SignedIn && result.decisions) {
      const User& u = result.decisions->user();
      // Taken from the user and application inside the decisions, not from the arguments, so the
      // session carries the store's own spelling of both, whatever was typed.
      result.session = Session{u.name, result.decisions->application().code, u.group,
                               u.administrator, u.must_change_password};
      // The caller gets result.session under either kind of access, but only a Client store is
      // then bound to it by the guard.
      if (access_ == Access::Client) guard_.begin(*result.session);
    }
    return result;
  }
  std::optional<Session> session() const override { return guard_.session(); }
  void sign_out(const Actor& origin) override {
    const auto s = guard_.session();
    // Signing out with nobody signed in does nothing and leaves no audit entry.
    if (!s) return;
    AuditEntry e;
    // Who signed out comes from the session; only the origin is taken from the caller.
    e.actor = s->user;
    e.origin = origin.origin;
    e.action = audit::kSignOut;
    e.user = s->user;
    e.application = s->application;
    // Goes straight to the audit part, not through append_audit below with its checks and
    // stamping. It comes before end(), so if the entry cannot be written the exception leaves the
    // session in place: there is no unrecorded sign-out.
    audit_.append_audit({e});
    guard_.end();
  }
  std::shared_ptr<const Decisions> load_decisions(std::string_view user,
                                                  std::string_view application) override {
    // Two checks in turn: whose decisions, here, and then for which application, below.
    guard_.own_user(user, "reading another user's decisions");
    const auto s = guard_.session();
    // Names are compared through name_key, so two spellings with the same key count as one
    // application. For example, a session in SALES that is not an administrator's is refused STOCK
    // but passes for SALES, while an administrator's passes for both. Without a session this test
    // is skipped, and own_user above is the only check.
    if (s && !s->administrator && name_key(application) != name_key(s->application)) {
      throw StoreError(Fault::NotPermitted,
                       "security store " + address_.display() +
                           ": reading another application's decisions needs an administrator");
    }
    return rules_.load_decisions(user, application);
  }
  // Neither this nor maybe_changed asks the guard, so this class does not require a session for
  // watching the store for changes.
  uint64_t change_count() override {
    return core_.at_once([&] { return core_.read_change_count(); });
  }
  bool maybe_changed(uint64_t version) override {
    return core_.at_once([&] { return core_.maybe_changed(version); });
  }
  void append_audit(const std::vector<AuditEntry>& entries) override {
    const auto s = guard_.session();
    // On this path the entries are stored as handed over, with the actor, user and time the caller
    // put in them.
    if (access_ == Access::Owner || (s && s->administrator)) {
      // Asked only when there is a session, so an Owner store with nobody signed in can still
      // write entries.
      if (s) guard_.administration("writing audit entries of others");
      audit_.append_audit(entries);
      return;
    }
    // The loop below dereferences s, so this call must not return when there is no session; keep
    // it ahead of the loop.
    guard_.signed_in("writing to the audit trail");
    // A session writes entries of its own: the store stamps the time and who.
    std::vector<AuditEntry> own = entries;
    // Works on a copy, since the caller's entries are const. An entry naming ANNA, written from
    // BOB's session, is stored with BOB as both actor and user; the fields not touched here stay
    // as the caller set them.
    for (AuditEntry& e : own) {
      e.at.clear();
      e.actor = s->user;
      e.user = s->user;
    }
    audit_.append_audit(own);
  }

  // ---- users ----
  void add_user(const NewUser& user, const Actor& actor) override {
    guard_.administration("adding a user");
    users_.add_user(user, guard_.actor(actor));
  }
  void set_password(std::string_view user, std::string_view password, const Actor& actor) override {
    guard_.administration("setting a password");
    // An administrator setting their own password has chosen it: nothing to replace.
    const auto s = guard_.session();
    // The third argument below is the opposite of this: ANNA setting BOB's password passes true,
    // ANNA setting her own passes false. With no session own is false, so an Owner store passes
    // true for any user.
    const bool own = s && name_key(s->user) == name_key(user);
    users_.set_password(user, password, !own, guard_.actor(actor));
  }
  void change_password(std::string_view user, std::string_view password,
                       const Actor& actor) override {
    // Asks own_session where the preference and palette methods ask own_user: the two are separate
    // checks of the guard and should not be swapped.
    guard_.own_session(user, "choosing a new password");
    users_.change_password(user, password, guard_.actor(actor));
    // Told only after the change has gone through: if change_password throws, the guard does not
    // take the password as changed.
    guard_.password_changed();
  }
  void set_disabled(std::string_view user, bool disabled, const Actor& actor) override {
    guard_.administration("disabling or enabling a user");
    users_.set_disabled(user, disabled, guard_.actor(actor));
  }
  void unlock_user(std::string_view user, const Actor& actor) override {
    guard_.administration("unlocking a user");
    users_.unlock_user(user, guard_.actor(actor));
  }
  void recover(std::string_view user, const Actor& actor) override {
    // Tests the kind of access and not the session, so an administrator signed in to a Client
    // store is refused too. The actor is then passed on as given, without guard_.actor.
    if (access_ != Access::Owner) {
      throw StoreError(Fault::NotPermitted,
                       "security store " + address_.display() +
                           ": recover needs the store's own credentials (its owner)");
    }
    users_.recover(user, actor);
  }
  void set_user_group(std::string_view user, std::string_view group, const Actor& actor) override {
    guard_.administration("changing a user's group");
    users_.set_user_group(user, group, guard_.actor(actor));
  }
  void set_user_preferences(std::string_view user, bool hide_tree, bool floating,
                            const Actor& actor) override {
    // A preference concerns one user, so this asks own_user, where the changes to an account
    // around it ask for administration.
    guard_.own_user(user, "changing another user's preferences");
    users_.set_user_preferences(user, hide_tree, floating, guard_.actor(actor));
  }
  void set_administrator(std::string_view user, bool administrator, const Actor& actor) override {
    guard_.administration("making or unmaking an administrator");
    users_.set_administrator(user, administrator, guard_.actor(actor));
  }
  std::vector<User> list_users() override {
    guard_.administration("listing users");
    return users_.list_users();
  }
  std::optional<User> find_user(std::string_view user) override {
    guard_.own_user(user, "reading another user");
    return users_.find_user(user);
  }

  // ---- groups and applications ----
  void add_group(const Group& group, const Actor& actor) override {
    guard_.administration("adding a group");
    users_.add_group(group, guard_.actor(actor));
  }
  void rename_group(std::string_view code, std::string_view name, const Actor& actor) override {
    guard_.administration("renaming a group");
    users_.rename_group(code, name, guard_.actor(actor));
  }
  void remove_group(std::string_view code, const Actor& actor) override {
    guard_.administration("removing a group");
    users_.remove_group(code, guard_.actor(actor));
  }
  std::vector<Group> list_groups() override {
    // The empty application makes definition() use the one the session is signed in to.
    definition("listing groups", {});
    return users_.list_groups();
  }
  void add_application(const Application& application, const Actor& actor) override {
    guard_.administration("adding an application");
    users_.add_application(application, guard_.actor(actor));
  }
  void set_version_text(std::string_view code, std::string_view text, const Actor& actor) override {
    guard_.administration("changing an application");
    users_.set_version_text(code, text, guard_.actor(actor));
  }
  void remove_application(std::string_view code, const Actor& actor) override {
    guard_.administration("removing an application");
    users_.remove_application(code, guard_.actor(actor));
  }
  // Any client: the sign-in window offers the applications to choose from.
  std::vector<Application> list_applications() override { return users_.list_applications(); }

  // ---- procedure rules ----
  void set_rule(const Rule& rule, const Actor& actor) override {
    guard_.administration("setting a rule");
    rules_.set_rule(rule, guard_.actor(actor));
  }
  bool revoke_rule(std::string_view application, const Subject& subject, std::string_view procedure,
                   const Actor& actor) override {
    guard_.administration("revoking a rule");
    return rules_.revoke_rule(application, subject, procedure, guard_.actor(actor));
  }
  std::vector<Rule> list_rules(const RuleFilter& filter) override {
    guard_.administration("listing rules");
    return rules_.list_rules(filter);
  }
  Explanation explain(std::string_view user, std::string_view application,
                      std::string_view procedure) override {
    // The guard is asked inside explain_all, so there is no second check here. front() relies on
    // the rules part giving an explanation back for the one procedure asked about.
    return explain_all(user, application, {std::string(procedure)}).front();
  }
  std::vector<Explanation> explain_all(std::string_view user, std::string_view application,
                                       const std::vector<std::string>& procedures) override {
    guard_.administration("explaining a decision");
    return rules_.explain_all(user, application, procedures);
  }

  // ---- control security ----
  void set_procedure_security(const ProcedureSecurity& row, const Actor& actor) override {
    guard_.administration("setting control security");
    controls_.set_procedure_security(row, guard_.actor(actor));
  }
  void set_control_rule(const ControlRule& rule, const Actor& actor) override {
    guard_.administration("setting control security");
    controls_.set_control_rule(rule, guard_.actor(actor));
  }
  void define_control_security(const ControlSecurityChange& change, const Actor& actor) override {
    // The check is not run first, as elsewhere, but handed over as a callback for the controls
    // part to call. definition() below makes the same guard call from inside core_.read; a change
    // to how definition_locked must be called concerns both places.
    controls_.define_control_security(change, guard_.actor(actor), [&] {
      guard_.definition_locked(change.application, "saving control security");
    });
  }
  std::vector<ProcedureSecurity> list_procedure_security(std::string_view application) override {
    // Both control security lists go through definition() and not administration(), so that the
    // definition window can read them for the application it works on.
    definition("reading control security", application);
    return controls_.list_procedure_security(application);
  }
  std::vector<ControlRule> list_control_rules(std::string_view application,
                                              std::string_view procedure) override {
    definition("reading control security", application);
    return controls_.list_control_rules(application, procedure);
  }

  // ---- audit, export and import ----
  std::vector<AuditEntry> query_audit(const AuditFilter& filter) override {
    guard_.administration("reading the audit trail");
    return audit_.query_audit(filter);
  }
  StoreFacts facts() override {
    guard_.administration("reading the store's facts");
    StoreFacts f;
    const bool sqlite = address_.backend == Backend::SQLite;
    // The database facts are gathered inside one core_.read; the file's facts further down need no
    // connection and are read after it.
    core_.read([&] {
      const auto version = core_.db().query("SELECT schema_version FROM store_info WHERE id = 1");
      // A store_info without its row 1 gives version 0 instead of an error.
      f.schema_version = version.empty() ? 0 : static_cast<int>(version[0].integer(0));
      if (!sqlite) {
        // current_schema() keeps the lookup to the schema this connection works in, as another
        // schema of the same database may have a store_info table too.
        const auto owner = core_.db().query(
            "SELECT tableowner FROM pg_tables WHERE schemaname = current_schema() AND "
            "tablename = 'store_info'");
        if (!owner.empty()) f.owner = owner[0].text(0);
        // The order of the branches matters: inet_client_addr() is null on a Unix socket, so that
        // case is settled before ssl is looked at. The three parameters fill the branches in
        // order, so a TCP connection with ssl false gets the third, kPlainTcp. pg_backend_pid()
        // picks this connection's own row.
        const auto transport = core_.db().query(
            "SELECT CASE WHEN inet_client_addr() IS NULL THEN ? WHEN s.ssl THEN ? ELSE ? END "
            "FROM pg_stat_ssl s WHERE s.pid = pg_backend_pid()",
            {std::string(StoreFacts::kUnixSocket), std::string(StoreFacts::kTls),
             std::string(StoreFacts::kPlainTcp)});
        if (!transport.empty()) f.transport = transport[0].text(0);
        for (const sql::Row& role :
             core_.db().query("SELECT purpose, role_name FROM store_roles")) {
          // Rows with any other purpose are passed over, and a role with no row leaves its field
          // as it was.
          if (role.text(0) == "desktop") f.desktop_role = role.text(1);
          if (role.text(0) == "admin") f.admin_role = role.text(1);
        }
      }
    });
    if (sqlite) {
      struct stat info {};
      // stat() follows links, so the mode and owner are those of the file the address leads to. If
      // it fails, both fields keep their initial values and the other facts are still returned.
      if (::stat(address_.target.c_str(), &info) == 0) {
        // The mask drops the file type and keeps the permission bits with setuid, setgid and
        // sticky: a regular file's 0100600 becomes 0600.
        f.mode = static_cast<unsigned>(info.st_mode & 07777);
        std::array<char, 4096> buffer{};
        passwd entry{};
        passwd* found = nullptr;
        // getpwuid_r returns 0 with a null result when the user id has no entry, so both are
        // tested. An entry too long for the buffer is an error and also ends in the numeric form.
        if (::getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr) {
          // pw_name points into the local buffer, so the text has to be copied out before this
          // block ends.
          f.owner = found->pw_name;
        } else {
          // An owner without an account name is still reported: id 1001 gives "uid 1001".
          f.owner = "uid " + std::to_string(info.st_uid);
        }
      }
    }
    return f;
  }
  AuditCheck verify_audit(std::string_view expected_head) override {
    guard_.administration("verifying the audit trail");
    return audit_.verify(expected_head);
  }
  std::optional<AuditEntry> audit_head() override {
    guard_.administration("reading the audit trail");
    return audit_.head();
  }
  void export_streamed(const std::function<void(const Contents&)>& configuration,
                       const std::function<void(const AuditEntry&)>& entry) override {
    guard_.administration("exporting the store");
    transfer_.export_streamed(configuration, entry);
  }
  void import_contents(const Contents& contents, const Actor& actor) override {
    guard_.administration("importing into the store");
    transfer_.import_contents(contents, guard_.actor(actor));
  }

  // ---- the palette ----
  OptionMarks option_marks(std::string_view user, std::string_view application) override {
    guard_.own_user(user, "reading another user's palette");
    return palette_.option_marks(user, application);
  }
  void note_recent_option(std::string_view user, std::string_view application,
                          std::string_view procedure) override {
    guard_.own_user(user, "changing another user's palette");
    palette_.note_recent_option(user, application, procedure);
  }
  void set_favourite_option(std::string_view user, std::string_view application,
                            std::string_view procedure, bool favourite) override {
    guard_.own_user(user, "changing another user's palette");
    palette_.set_favourite_option(user, application, procedure, favourite);
  }
  void set_option_alias(const OptionAlias& alias, const Actor& actor) override {
    guard_.administration("giving an option words");
    palette_.set_option_alias(alias, guard_.actor(actor));
  }
  bool remove_option_alias(std::string_view application, std::string_view procedure,
                           const Actor& actor) override {
    guard_.administration("taking an option's words away");
    return palette_.remove_option_alias(application, procedure, guard_.actor(actor));
  }
  std::vector<OptionAlias> list_option_aliases(std::string_view application) override {
    // Reading the words needs only a sign-in, as the palette shows them to ordinary users; giving
    // them or taking them away needs administration.
    guard_.signed_in("reading the options' words");
    return palette_.list_option_aliases(application);
  }

  void set_show_refused(std::string_view application, bool show, const Actor& actor) override {
    guard_.administration("showing or hiding refused options");
    palette_.set_show_refused(application, show, guard_.actor(actor));
  }
  bool shows_refused(std::string_view application) override {
    // The same split as for the options' words: a signed-in user may read the setting, and
    // set_show_refused asks for administration.
    guard_.signed_in("reading the palette's settings");
    return palette_.shows_refused(application);
  }
  AccessRequest request_access(std::string_view user, std::string_view application,
                               std::string_view procedure, const Actor& actor) override {
    // A user asks for access on their own behalf, while the list of requests below is for
    // administration.
    guard_.own_user(user, "asking access for another user");
    return palette_.request_access(user, application, procedure, guard_.actor(actor));
  }
  std::vector<AccessRequest> list_access_requests(std::string_view application) override {
    guard_.administration("reading the access requests");
    return palette_.list_access_requests(application);
  }

  uint64_t round_trips() const override { return core_.round_trips(); }

 private:
  // What the definition window may read: control security of its session's
  // application ("" names it).
  void definition(std::string_view what, std::string_view application) {
    // An Owner store may read definitions with nobody signed in, so it leaves before the session
    // is looked at.
    if (access_ == Access::Owner) return;
    const auto s = guard_.session();
    // With a session in SALES, "" becomes SALES, while STOCK stays STOCK and is left to the guard
    // to judge. With no session an empty name stays empty.
    const std::string app = application.empty() && s ? s->application : std::string(application);
    core_.read([&] { guard_.definition_locked(app, what); });
  }

  // core_ has to stay first: members are built in the order declared here, and the guard and the
  // parts all take core_ in their constructors. They are destroyed in reverse, so the core also
  // outlives them.
  core::StoreCore core_;
  core::AccessGuard guard_;
  core::UserDirectory users_;
  core::SignInDesk sign_ins_;
  core::RuleBook rules_;
  core::ControlSecurity controls_;
  core::AuditLog audit_;
  core::StoreTransfer transfer_;
  core::PaletteData palette_;
};

}  // namespace

// Both back ends get this same class; the address tells which one is meant. The address is copied
// into the store, so the caller's may go away afterwards, and whatever the constructor throws
// reaches the caller with no store made.
std::unique_ptr<Store> open_sql_store(const StoreAddress& address, const OpenOptions& options) {
  return std::make_unique<SqlStore>(address, options);
}

}  // namespace sec
