// A client's store on PostgreSQL: every operation is a call of one of the store's
// functions (api_schema.h), made as the client's own database role, which has no
// right on any table. The server checks what the signed-in session may do; this
// class only carries the session's token and turns rows into records.
//
// The session is the server's: a random token it keeps (hashed) and binds to this
// connection's server process. Every call that needs one passes the token. When the
// connection has been made again since (a restarted server, a terminated backend),
// the server no longer knows the session: the store signs in again by itself with
// the key it kept at sign-in (session_key.h), over a fresh nonce and audited as a
// resumed sign-in, and makes the call again. A session the server ended on the same
// connection (expired, its user disabled), or a resumed sign-in the server refuses
// (the user disabled, locked, the password changed), is over: every call then fails
// with Fault::SessionEnded until someone signs in again.
//
// The methods are defined by what they serve: api_store.cpp (opening, the change
// check, what a desktop does), api_store_signin.cpp (signing in and out),
// api_store_admin.cpp (administration).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "security/session_key.h"
#include "security/sql.h"
#include "security/store.h"

namespace sec {

std::unique_ptr<Store> open_api_store(const StoreAddress& address, const OpenOptions& options);

class ApiStore final : public Store {
 public:
  ApiStore(StoreAddress address, const OpenOptions& options);

  // ---- first run ----
  bool empty() override;
  void initialize(const FirstAdministrator& first, const Actor& actor) override;

  // ---- the session ----
  std::optional<Session> session() const override;
  void sign_out(const Actor& origin) override;
  SignInResult sign_in(std::string_view user, std::string_view password,
                       std::string_view application, const Actor& origin) override;
  std::shared_ptr<const Decisions> load_decisions(std::string_view user,
                                                  std::string_view application) override;
  uint64_t change_count() override;
  bool maybe_changed(uint64_t version) override;
  void append_audit(const std::vector<AuditEntry>& entries) override;

  // ---- users ----
  void add_user(const NewUser& user, const Actor& actor) override;
  void set_password(std::string_view user, std::string_view password, const Actor& actor) override;
  void change_password(std::string_view user, std::string_view password,
                       const Actor& actor) override;
  void set_disabled(std::string_view user, bool disabled, const Actor& actor) override;
  void unlock_user(std::string_view user, const Actor& actor) override;
  void set_user_group(std::string_view user, std::string_view group, const Actor& actor) override;
  void set_user_preferences(std::string_view user, bool hide_tree, bool floating,
                            const Actor& actor) override;
  void recover(std::string_view user, const Actor& actor) override;
  void set_administrator(std::string_view user, bool administrator, const Actor& actor) override;
  std::vector<User> list_users() override;
  std::optional<User> find_user(std::string_view user) override;

  // ---- groups and applications ----
  void add_group(const Group& group, const Actor& actor) override;
  void rename_group(std::string_view code, std::string_view name, const Actor& actor) override;
  void remove_group(std::string_view code, const Actor& actor) override;
  std::vector<Group> list_groups() override;
  void add_application(const Application& application, const Actor& actor) override;
  void set_version_text(std::string_view code, std::string_view text, const Actor& actor) override;
  void remove_application(std::string_view code, const Actor& actor) override;
  std::vector<Application> list_applications() override;

  // ---- procedure rules ----
  void set_rule(const Rule& rule, const Actor& actor) override;
  bool revoke_rule(std::string_view application, const Subject& subject, std::string_view procedure,
                   const Actor& actor) override;
  std::vector<Rule> list_rules(const RuleFilter& filter) override;
  Explanation explain(std::string_view user, std::string_view application,
                      std::string_view procedure) override;
  std::vector<Explanation> explain_all(std::string_view user, std::string_view application,
                                       const std::vector<std::string>& procedures) override;

  // ---- control security ----
  void set_procedure_security(const ProcedureSecurity& row, const Actor& actor) override;
  void set_control_rule(const ControlRule& rule, const Actor& actor) override;
  void define_control_security(const ControlSecurityChange& change, const Actor& actor) override;
  std::vector<ProcedureSecurity> list_procedure_security(std::string_view application) override;
  std::vector<ControlRule> list_control_rules(std::string_view application,
                                              std::string_view procedure) override;

  // ---- the palette ----
  OptionMarks option_marks(std::string_view user, std::string_view application) override;
  void note_recent_option(std::string_view user, std::string_view application,
                          std::string_view procedure) override;
  void set_favourite_option(std::string_view user, std::string_view application,
                            std::string_view procedure, bool favourite) override;
  void set_option_alias(const OptionAlias& alias, const Actor& actor) override;
  bool remove_option_alias(std::string_view application, std::string_view procedure,
                           const Actor& actor) override;
  std::vector<OptionAlias> list_option_aliases(std::string_view application) override;
  void set_show_refused(std::string_view application, bool show, const Actor& actor) override;
  bool shows_refused(std::string_view application) override;
  AccessRequest request_access(std::string_view user, std::string_view application,
                               std::string_view procedure, const Actor& actor) override;
  std::vector<AccessRequest> list_access_requests(std::string_view application) override;

  // ---- audit ----
  std::vector<AuditEntry> query_audit(const AuditFilter& filter) override;
  AuditCheck verify_audit(std::string_view expected_head) override;
  std::optional<AuditEntry> audit_head() override;
  StoreFacts facts() override;

  // ---- export and import ----
  void export_streamed(const std::function<void(const Contents&)>& configuration,
                       const std::function<void(const AuditEntry&)>& entry) override;
  void import_contents(const Contents& contents, const Actor& actor) override;

  uint64_t round_trips() const override;

 private:
  // Calls ordav_api.<function> with the session's token before `params`; its rows.
  // Fault::NotPermitted "not signed in" when there is no session; a session the
  // server no longer knows is forgotten here too. Lock held.
  sql::Rows call(std::string_view function, const sql::Params& params) ORDAV_REQUIRES(mutex_);
  // call() under the lock, for the operations that are one call and nothing more.
  sql::Rows locked_call(std::string_view function, const sql::Params& params)
      ORDAV_EXCLUDES(mutex_) {
    base::Lock lock(mutex_);
    return call(function, params);
  }
  // The same for the functions that need no session (the first run, the change
  // count, the applications to sign in to).
  sql::Rows call_open(std::string_view function, const sql::Params& params) ORDAV_REQUIRES(mutex_);
  // The session's token, or Fault::NotPermitted naming `what` (Fault::SessionEnded
  // once a session is over).
  const std::string& token_for(std::string_view what) const ORDAV_REQUIRES(mutex_);
  // Signs in again as the session's user with the kept key, on the connection as it is
  // now; a refusal ends the session (below) and throws Fault::SessionEnded. Other
  // faults (the server down again) leave the session to be resumed by the next call.
  void resume() ORDAV_REQUIRES(mutex_);
  // The session is over for `why`: the token and the key are forgotten.
  void end_session(const std::string& why) ORDAV_REQUIRES(mutex_);
  // Is there a session, on the connection it was begun (or resumed) on?
  bool bound_here() const ORDAV_REQUIRES(mutex_);
  // Forgets the session, its key and why an earlier one ended.
  void forget_session() ORDAV_REQUIRES(mutex_);
  // Is `user` the session's own? False for another user when the session is an
  // administration's; Fault::NotPermitted naming `what` for a plain session (the
  // server refuses it too) or none.
  bool own(std::string_view user, std::string_view what) const ORDAV_REQUIRES(mutex_);
  // An administrator's explanation of another user's decisions (api_store_admin.cpp).
  std::vector<Explanation> explain_others(std::string_view user, std::string_view application,
                                          const std::vector<std::string>& procedures)
      ORDAV_EXCLUDES(mutex_);
  // Checks the store's version at open; an older store is migrated when this role
  // holds the owner's rights, else refused.
  // Whether the store and its functions are this program's, read with the change count
  // in one round trip; false for anything check_version must look at.
  bool opened_current() ORDAV_REQUIRES(mutex_);
  void check_version() ORDAV_REQUIRES(mutex_);
  // For the operations whose function is not there yet.
  [[noreturn]] void not_yet(std::string_view what) const;

  OpenOptions options_;
  std::string display_;
  mutable base::Mutex mutex_;
  std::unique_ptr<sql::Connection> conn_ ORDAV_PT_GUARDED_BY(mutex_);
  // The session as the server began it: its token travels with every call.
  std::string token_ ORDAV_GUARDED_BY(mutex_);
  std::optional<Session> session_ ORDAV_GUARDED_BY(mutex_);
  // What signing in again needs: the names as sent, the origin, the key, and which
  // making of the connection the session is bound to.
  struct Resumable {
    std::string name, application, origin;
    std::unique_ptr<SessionKey> key;
    uint64_t connection = 0;
  };
  Resumable resumable_ ORDAV_GUARDED_BY(mutex_);
  // Why the last session is over, until the next sign-in or sign-out ("" when it is not).
  std::string ended_ ORDAV_GUARDED_BY(mutex_);
  uint64_t known_changes_ ORDAV_GUARDED_BY(mutex_) = 0;
};

}  // namespace sec
