// The one implementation of Store: the parts, each managing its own tables, over one
// core (the connection, its lock and the change count). This file only puts them
// together behind the Store interface.
#include "security/sql_store.h"

#include "security/store_audit.h"
#include "security/store_controls.h"
#include "security/store_core.h"
#include "security/store_rules.h"
#include "security/store_signin.h"
#include "security/store_transfer.h"
#include "security/store_users.h"

namespace sec {

namespace {

class SqlStore final : public Store {
 public:
  SqlStore(StoreAddress address, const OpenOptions& options)
      : Store(std::move(address)),
        core_(address_, options),
        users_(core_),
        sign_ins_(core_),
        rules_(core_),
        controls_(core_),
        audit_(core_),
        transfer_(core_) {}

  bool empty() override { return users_.empty(); }
  void initialize(const FirstAdministrator& first, const Actor& actor) override {
    users_.initialize(first, actor);
  }

  SignInResult sign_in(std::string_view user, std::string_view password,
                       std::string_view application, const Actor& origin) override {
    return sign_ins_.sign_in(user, password, application, origin);
  }
  std::shared_ptr<const Decisions> load_decisions(std::string_view user,
                                                  std::string_view application) override {
    return rules_.load_decisions(user, application);
  }
  uint64_t change_count() override {
    return core_.at_once([&] { return core_.read_change_count(); });
  }
  bool maybe_changed(uint64_t version) override {
    return core_.at_once([&] { return core_.maybe_changed(version); });
  }
  void append_audit(const std::vector<AuditEntry>& entries) override {
    audit_.append_audit(entries);
  }

  void add_user(const NewUser& user, const Actor& actor) override { users_.add_user(user, actor); }
  void set_password(std::string_view user, std::string_view password, const Actor& actor) override {
    users_.set_password(user, password, actor);
  }
  void set_disabled(std::string_view user, bool disabled, const Actor& actor) override {
    users_.set_disabled(user, disabled, actor);
  }
  void unlock_user(std::string_view user, const Actor& actor) override {
    users_.unlock_user(user, actor);
  }
  void set_user_group(std::string_view user, std::string_view group, const Actor& actor) override {
    users_.set_user_group(user, group, actor);
  }
  void set_user_preferences(std::string_view user, bool hide_tree, bool floating,
                            const Actor& actor) override {
    users_.set_user_preferences(user, hide_tree, floating, actor);
  }
  std::vector<User> list_users() override { return users_.list_users(); }
  std::optional<User> find_user(std::string_view user) override { return users_.find_user(user); }

  void add_group(const Group& group, const Actor& actor) override {
    users_.add_group(group, actor);
  }
  void rename_group(std::string_view code, std::string_view name, const Actor& actor) override {
    users_.rename_group(code, name, actor);
  }
  void remove_group(std::string_view code, const Actor& actor) override {
    users_.remove_group(code, actor);
  }
  std::vector<Group> list_groups() override { return users_.list_groups(); }
  void add_application(const Application& application, const Actor& actor) override {
    users_.add_application(application, actor);
  }
  void set_version_text(std::string_view code, std::string_view text, const Actor& actor) override {
    users_.set_version_text(code, text, actor);
  }
  void remove_application(std::string_view code, const Actor& actor) override {
    users_.remove_application(code, actor);
  }
  std::vector<Application> list_applications() override { return users_.list_applications(); }

  void set_rule(const Rule& rule, const Actor& actor) override { rules_.set_rule(rule, actor); }
  bool revoke_rule(std::string_view application, const Subject& subject, std::string_view procedure,
                   const Actor& actor) override {
    return rules_.revoke_rule(application, subject, procedure, actor);
  }
  std::vector<Rule> list_rules(const RuleFilter& filter) override {
    return rules_.list_rules(filter);
  }
  Explanation explain(std::string_view user, std::string_view application,
                      std::string_view procedure) override {
    return rules_.explain_all(user, application, {std::string(procedure)}).front();
  }
  std::vector<Explanation> explain_all(std::string_view user, std::string_view application,
                                       const std::vector<std::string>& procedures) override {
    return rules_.explain_all(user, application, procedures);
  }

  void set_procedure_security(const ProcedureSecurity& row, const Actor& actor) override {
    controls_.set_procedure_security(row, actor);
  }
  void set_control_rule(const ControlRule& rule, const Actor& actor) override {
    controls_.set_control_rule(rule, actor);
  }
  void define_control_security(const ControlSecurityChange& change, const Actor& actor) override {
    controls_.define_control_security(change, actor);
  }
  std::vector<ProcedureSecurity> list_procedure_security(std::string_view application) override {
    return controls_.list_procedure_security(application);
  }
  std::vector<ControlRule> list_control_rules(std::string_view application,
                                              std::string_view procedure) override {
    return controls_.list_control_rules(application, procedure);
  }

  std::vector<AuditEntry> query_audit(const AuditFilter& filter) override {
    return audit_.query_audit(filter);
  }

  Contents export_contents() override { return transfer_.export_contents(); }
  void import_contents(const Contents& contents, const Actor& actor) override {
    transfer_.import_contents(contents, actor);
  }

  uint64_t round_trips() const override { return core_.round_trips(); }

 private:
  core::StoreCore core_;
  core::UserDirectory users_;
  core::SignInDesk sign_ins_;
  core::RuleBook rules_;
  core::ControlSecurity controls_;
  core::AuditLog audit_;
  core::StoreTransfer transfer_;
};

}  // namespace

std::unique_ptr<Store> open_sql_store(const StoreAddress& address, const OpenOptions& options) {
  return std::make_unique<SqlStore>(address, options);
}

}  // namespace sec
