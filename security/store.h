// The security store: one interface over two back ends (SQLite, PostgreSQL), chosen
// by the store's address (address.h).
//
// What it keeps: applications, groups, users (password verifiers only), procedure rules,
// control security, the audit trail, and a change count that every committed change
// of the configuration moves. Every operation is one transaction: it happens whole or
// not at all; every statement is parameterised; every change is audited with its
// Actor in the same transaction. The audit trail is only ever appended to.
//
// Opening runs the schema's forward migrations in one transaction; a store of a newer
// schema than this program is refused (Fault::NewerSchema, both versions named).
// Failures are StoreError (errors.h). A Store may be used from many threads: its
// operations take turns on its one connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "menu/catalogue.h"
#include "security/address.h"
#include "security/decisions.h"
#include "security/errors.h"
#include "security/password.h"
#include "security/records.h"

namespace sec {

// The schema this program writes and reads.
inline constexpr int kSchemaVersion = 12;

// Consecutive failed sign-ins after which a user is locked until an administrator
// unlocks them. A name that is no user's is locked alike; its count is forgotten
// after kUnknownNameExpiryHours without an attempt, and the store keeps at most
// kUnknownNamesKept of them (the oldest go first).
inline constexpr int kLockoutThreshold = 5;
inline constexpr int kUnknownNameExpiryHours = 24;
inline constexpr int kUnknownNamesKept = 10000;

// Whom a store acts for.
//   Owner: whoever opened it holds the store's own credentials (on SQLite, the file's
//     owner; on PostgreSQL, the role that owns the schema, as `ordav-admin init`,
//     migrations and `recover` use it). Trusted: every operation is allowed, and no one
//     need sign in. Test fixtures set stores up this way.
//   Client: a desktop or an administration tool. Nothing but the first run, signing in
//     and the change check works before a sign-in; then every operation runs as the
//     signed-in session (below), and what it may do is checked (on PostgreSQL, by the
//     server: a client role has no right on any table).
enum class Access { Owner, Client };

// The PostgreSQL roles of a store. Roles belong to the whole cluster, so each is named
// after the store's database unless given here ("" for that name): the owner of the
// store's tables and functions, which cannot log in; and the two an office grants its
// people's login roles (or one shared login): desktops, and administration (which may
// also do what a desktop does). Neither of those two has any right on a table; they
// may only call the store's functions. Made by the migration that brings the store to
// version 9 (`ordav-admin init` for a new store), which needs CREATEROLE.
struct StoreRoles {
  std::string owner, desktop, admin;
  friend bool operator==(const StoreRoles&, const StoreRoles&) = default;
};

struct OpenOptions {
  // Create the store (file or schema) when there is none yet; otherwise a missing
  // store is Fault::Missing. An existing store is never recreated.
  bool create = false;
  // How long a write waits for another writer before Fault::Locked (SQLite), and
  // how long connecting may take (PostgreSQL).
  int busy_timeout_ms = 5000;
  // PostgreSQL: no statement of the store runs longer on the server; a server that has
  // not answered this long and a few seconds more has stopped (a frozen host or
  // process, whose kernel still answers keepalives) and is Fault::Unreachable.
  int statement_timeout_ms = 30000;
  // Cost of the hashes this store makes (password.h).
  PasswordCost password_cost = PasswordCost::Standard;
  Access access = Access::Owner;
  // PostgreSQL: the roles a migration to version 9 makes (above).
  StoreRoles roles;
};

// The procedure whose right lets a session save control security (the security
// definition window).
inline constexpr std::string_view kDefinitionProcedure = menu::kDefineSecurity;

// Whom a client store acts for once someone has signed in. An administration session
// (a user the store holds as an administrator: User::administrator) may do everything
// the administration tool does. Any other session may: read its own user and its own
// decisions; change its own preferences; append audit entries of its own (the store
// stamps the time and the actor); and, where its user may run kDefinitionProcedure in
// its application, read groups and that application's control security and save it.
// Anything else fails with Fault::NotPermitted, naming what it needs.
struct Session {
  std::string user;         // as the store spells it
  std::string application;  // the application's code
  std::string group;        // the user's group's code, or ""
  bool administrator = false;
  // The user signed in with a password an administrator set: until they choose their
  // own (change_password), the session may do nothing else but sign out.
  bool must_change_password = false;
  friend bool operator==(const Session&, const Session&) = default;
};

// The first administrator of a new store: allowed every procedure of every
// application ("*" / "*", all four rights... except view-only).
struct FirstAdministrator {
  std::string name;
  std::string password;
  std::string group;         // created when missing, e.g. "ADM"
  std::string application;   // created when missing, e.g. "CORVENA"
  std::string version_text;  // the application's Kevo:CNFOPCION
};

// The answer to a sign-in attempt. A wrong user and a wrong password are one and the
// same outcome, so the answer never tells which of the two was wrong.
enum class SignInOutcome {
  SignedIn,
  WrongCredentials,  // unknown user, wrong password, or a disabled user
  Locked,            // too many failures; an administrator must unlock
  UnknownApplication,
  // The store could not be read or written (locked, full, down): nothing is known
  // of the credentials, and the attempt counts as no failure.
  Unavailable,
};
const char* outcome_name(SignInOutcome outcome);  // "signed-in", "wrong-credentials", ...

struct SignInResult {
  SignInOutcome outcome = SignInOutcome::WrongCredentials;
  // On success: the user's decisions for the application, loaded in the same visit.
  std::shared_ptr<const Decisions> decisions;
  // Consecutive failures now on record for that name (0 after a success). A name that
  // is no user's is counted alike, so the count tells nothing of whether it exists.
  int failed_attempts = 0;
  // On success: the session the store now acts for (Access::Client), also what
  // Store::session() answers until sign_out() or the next sign-in.
  std::optional<Session> session;
};

struct RuleFilter {
  std::string application;  // "" for any
  std::optional<Subject> subject;
  std::string procedure;  // "" for any, else by key
};

// A user's own marks on the options of one application, for the keyboard palette:
// the keys (as the store spells them, upper case) pinned, in the order pinned, and
// those started lately, the latest first, at most kRecentOptions.
inline constexpr std::size_t kRecentOptions = 30;
struct OptionMarks {
  std::vector<std::string> favourites;
  std::vector<std::string> recents;
  friend bool operator==(const OptionMarks&, const OptionMarks&) = default;
};

class Store {
 public:
  virtual ~Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens (or with options.create, creates) the store at `address`.
  static std::unique_ptr<Store> open(const StoreAddress& address, const OpenOptions& options = {});
  static std::unique_ptr<Store> open(std::string_view address, const OpenOptions& options = {});

  const StoreAddress& address() const { return address_; }
  int schema_version() const;  // kSchemaVersion once open

  // ---- first run ----
  // True when the store holds no user yet (a new store waiting for its administrator).
  virtual bool empty() = 0;
  // Makes the first administrator (and its group and application when missing), held
  // as an administrator (User::administrator). Fault::Conflict when the store already
  // has a user. A client store may do this too: it is the desktop's first run.
  virtual void initialize(const FirstAdministrator& first, const Actor& actor) = 0;

  // ---- whom the store acts for ----
  Access access() const { return access_; }
  // The signed-in session of a client store (none before a sign-in and after
  // sign_out()); an owner store has none.
  virtual std::optional<Session> session() const = 0;
  // Ends the session (audited as a sign-out); nothing when none.
  virtual void sign_out(const Actor& origin) = 0;

  // ---- signing in and the session ----
  // Verifies the password, counts failures and locks at kLockoutThreshold, audits the
  // attempt (never the password), and on success loads the decisions and begins the
  // session (replacing any before). `application` "" means the only application of the
  // store (UnknownApplication when there are several or none).
  virtual SignInResult sign_in(std::string_view user, std::string_view password,
                               std::string_view application, const Actor& origin) = 0;
  // The decisions of a user for an application as they stand now (one query for the
  // rules). An unknown user gets Decisions that refuse everything.
  virtual std::shared_ptr<const Decisions> load_decisions(std::string_view user,
                                                          std::string_view application) = 0;
  // The change count: moved by every committed change of the configuration.
  virtual uint64_t change_count() = 0;
  // Has anything changed since `version` was read? Cheap and, where the back end
  // allows it, without a round trip to a server (SQLite's data version; PostgreSQL's
  // change notifications already received). May answer true when nothing changed;
  // never false when something did and was told.
  virtual bool maybe_changed(uint64_t version) = 0;
  // Appends audit entries (id and time are given by the store) in one transaction.
  virtual void append_audit(const std::vector<AuditEntry>& entries) = 0;
  void record_start(std::string_view user, std::string_view application, std::string_view procedure,
                    int64_t thread, const Actor& actor);

  // ---- users ----
  virtual void add_user(const NewUser& user, const Actor& actor) = 0;
  // An administrator gives `user` a password: the user must choose their own at the
  // next sign-in (User::must_change_password), unless it is the session's own user.
  virtual void set_password(std::string_view user, std::string_view password,
                            const Actor& actor) = 0;
  // The user's own change (the owner, or `user`'s own session; not an administrator
  // for someone else): clears must_change_password. A password the same as the one it
  // replaces is Fault::BadInput.
  virtual void change_password(std::string_view user, std::string_view password,
                               const Actor& actor) = 0;
  virtual void set_disabled(std::string_view user, bool disabled, const Actor& actor) = 0;
  // Clears the lock and the failure count.
  virtual void unlock_user(std::string_view user, const Actor& actor) = 0;
  // "" for no group.
  virtual void set_user_group(std::string_view user, std::string_view group,
                              const Actor& actor) = 0;
  virtual void set_user_preferences(std::string_view user, bool hide_tree, bool floating,
                                    const Actor& actor) = 0;
  // Break-glass for the store's owner (Access::Owner only; Fault::NotPermitted
  // otherwise): unlocks and enables `user`, who must be an administrator, clearing the
  // failure count. Audited as kUserRecovered. For when every administrator is locked
  // or disabled and nobody can sign in to unlock one.
  virtual void recover(std::string_view user, const Actor& actor) = 0;
  // Holds the user as an administrator, or no longer. Fault::Conflict when that would
  // leave the store without an enabled administrator.
  virtual void set_administrator(std::string_view user, bool administrator, const Actor& actor) = 0;
  virtual std::vector<User> list_users() = 0;
  virtual std::optional<User> find_user(std::string_view user) = 0;

  // ---- groups and applications ----
  virtual void add_group(const Group& group, const Actor& actor) = 0;
  virtual void rename_group(std::string_view code, std::string_view name, const Actor& actor) = 0;
  // Fault::Conflict while a user is in it; its rules and control rows go with it.
  virtual void remove_group(std::string_view code, const Actor& actor) = 0;
  virtual std::vector<Group> list_groups() = 0;
  virtual void add_application(const Application& application, const Actor& actor) = 0;
  virtual void set_version_text(std::string_view code, std::string_view text,
                                const Actor& actor) = 0;
  // Its rules and control security go with it.
  virtual void remove_application(std::string_view code, const Actor& actor) = 0;
  virtual std::vector<Application> list_applications() = 0;

  // ---- procedure rules ----
  // Sets an allow (with its rights) or a deny, replacing the subject's rule for the same
  // application and pattern. The subject and the application ("*" or a code) must exist.
  virtual void set_rule(const Rule& rule, const Actor& actor) = 0;
  // Removes the subject's rule for the application and pattern; false when none.
  virtual bool revoke_rule(std::string_view application, const Subject& subject,
                           std::string_view procedure, const Actor& actor) = 0;
  virtual std::vector<Rule> list_rules(const RuleFilter& filter = {}) = 0;
  // Why `user` may or may not run `procedure` of `application`, from the store as it is.
  virtual Explanation explain(std::string_view user, std::string_view application,
                              std::string_view procedure) = 0;
  // The same for many procedures (a whole catalogue), in one visit.
  virtual std::vector<Explanation> explain_all(std::string_view user, std::string_view application,
                                               const std::vector<std::string>& procedures) = 0;

  // ---- control security ----
  virtual void set_procedure_security(const ProcedureSecurity& row, const Actor& actor) = 0;
  // A rule of "  " removes the control's row.
  virtual void set_control_rule(const ControlRule& rule, const Actor& actor) = 0;
  virtual void define_control_security(const ControlSecurityChange& change, const Actor& actor) = 0;
  virtual std::vector<ProcedureSecurity> list_procedure_security(std::string_view application) = 0;
  virtual std::vector<ControlRule> list_control_rules(std::string_view application,
                                                      std::string_view procedure = {}) = 0;

  // ---- the palette ----
  // The user's own marks (the user's own session, or an administrator).
  virtual OptionMarks option_marks(std::string_view user, std::string_view application) = 0;
  // `procedure` was started: it goes to the front of the user's recent options.
  virtual void note_recent_option(std::string_view user, std::string_view application,
                                  std::string_view procedure) = 0;
  // Pins `procedure` (at the end of the pinned ones) or unpins it.
  virtual void set_favourite_option(std::string_view user, std::string_view application,
                                    std::string_view procedure, bool favourite) = 0;
  // An administrator's: gives an option its words (replacing any before), or takes
  // them away (false when it had none).
  virtual void set_option_alias(const OptionAlias& alias, const Actor& actor) = 0;
  virtual bool remove_option_alias(std::string_view application, std::string_view procedure,
                                   const Actor& actor) = 0;
  // Any signed-in session: the words of an application's options ("" for every
  // application), by application and key.
  virtual std::vector<OptionAlias> list_option_aliases(std::string_view application = {}) = 0;
  // Whether the palette shows an application's users the options they may not run,
  // with the reason and a way to ask for them. Off unless an administrator turns it
  // on: some offices will not reveal what exists. Read by any signed-in session.
  virtual void set_show_refused(std::string_view application, bool show, const Actor& actor) = 0;
  virtual bool shows_refused(std::string_view application) = 0;
  // The user's own session asks for `procedure`, which the store (deciding now)
  // refuses them; recorded with the deciding rule and audited. An option the user
  // may run already is Fault::Conflict.
  virtual AccessRequest request_access(std::string_view user, std::string_view application,
                                       std::string_view procedure, const Actor& actor) = 0;
  // An administrator's: the requests, oldest first ("" for every application).
  virtual std::vector<AccessRequest> list_access_requests(std::string_view application = {}) = 0;

  // ---- audit ----
  virtual std::vector<AuditEntry> query_audit(const AuditFilter& filter) = 0;
  // Walks the whole audit trail along its hash chain (audit_chain.h) and says which
  // entry first does not fit; `expected_head`, a hash kept outside the store, must also
  // be one entry's (else the trail was cut or rewritten before it). Administration.
  virtual AuditCheck verify_audit(std::string_view expected_head = {}) = 0;
  // The latest entry with its hash (nothing for an empty trail). Administration.
  virtual std::optional<AuditEntry> audit_head() = 0;

  // The store's schema version as recorded, and who owns it (administration).
  virtual StoreFacts facts() = 0;

  // ---- export and import ----
  // The configuration and the whole audit trail, read in one transaction through
  // export_streamed. Administration.
  Contents export_contents();
  // The same, but the audit trail is not held: the configuration
  // goes to `configuration` (its audit empty), then each audit entry, oldest first, to
  // `entry`, read from the store a page at a time. Administration.
  virtual void export_streamed(const std::function<void(const Contents&)>& configuration,
                               const std::function<void(const AuditEntry&)>& entry) = 0;
  // Checks `contents` whole (names, references, hashes) and replaces the configuration
  // with it in one transaction, or changes nothing and throws. The audit trail is kept
  // and gains one kImported entry.
  virtual void import_contents(const Contents& contents, const Actor& actor) = 0;

  // ---- measurement ----
  // Requests sent to a database server so far (PostgreSQL); SQLite counts statements.
  virtual uint64_t round_trips() const = 0;

 protected:
  Store(StoreAddress address, Access access) : address_(std::move(address)), access_(access) {}
  StoreAddress address_;
  Access access_;
};

// The current UTC time as the audit trail writes it.
std::string utc_now();

}  // namespace sec
