// Administration through the store's functions on PostgreSQL: everything an
// administration session does.
#include "security/api_store.h"

#include "security/errors.h"

namespace sec {

// Break-glass is for the store's owner alone, who opens the store as its owner.
void ApiStore::recover(std::string_view, const Actor&) {
  throw StoreError(
      Fault::NotPermitted,
      "security store " + display_ + ": recover needs the store's own credentials (its owner)");
}

void ApiStore::add_user(const NewUser&, const Actor&) { not_yet("adding a user"); }
void ApiStore::set_password(std::string_view, std::string_view, const Actor&) {
  not_yet("setting a password");
}
void ApiStore::set_disabled(std::string_view, bool, const Actor&) {
  not_yet("disabling or enabling a user");
}
void ApiStore::unlock_user(std::string_view, const Actor&) { not_yet("unlocking a user"); }
void ApiStore::set_user_group(std::string_view, std::string_view, const Actor&) {
  not_yet("changing a user's group");
}
void ApiStore::set_administrator(std::string_view, bool, const Actor&) {
  not_yet("making or unmaking an administrator");
}
std::vector<User> ApiStore::list_users() { not_yet("listing users"); }
void ApiStore::add_group(const Group&, const Actor&) { not_yet("adding a group"); }
void ApiStore::rename_group(std::string_view, std::string_view, const Actor&) {
  not_yet("renaming a group");
}
void ApiStore::remove_group(std::string_view, const Actor&) { not_yet("removing a group"); }
void ApiStore::add_application(const Application&, const Actor&) {
  not_yet("adding an application");
}
void ApiStore::set_version_text(std::string_view, std::string_view, const Actor&) {
  not_yet("changing an application");
}
void ApiStore::remove_application(std::string_view, const Actor&) {
  not_yet("removing an application");
}
void ApiStore::set_rule(const Rule&, const Actor&) { not_yet("setting a rule"); }
bool ApiStore::revoke_rule(std::string_view, const Subject&, std::string_view, const Actor&) {
  not_yet("revoking a rule");
}
std::vector<Rule> ApiStore::list_rules(const RuleFilter&) { not_yet("listing rules"); }
void ApiStore::set_procedure_security(const ProcedureSecurity&, const Actor&) {
  not_yet("setting control security");
}
void ApiStore::set_control_rule(const ControlRule&, const Actor&) {
  not_yet("setting a control rule");
}
void ApiStore::set_option_alias(const OptionAlias&, const Actor&) {
  not_yet("giving an option words");
}
bool ApiStore::remove_option_alias(std::string_view, std::string_view, const Actor&) {
  not_yet("removing an option's words");
}
void ApiStore::set_show_refused(std::string_view, bool, const Actor&) {
  not_yet("changing the palette's setting");
}
std::vector<AccessRequest> ApiStore::list_access_requests(std::string_view) {
  not_yet("listing access requests");
}
std::vector<AuditEntry> ApiStore::query_audit(const AuditFilter&) {
  not_yet("reading the audit trail");
}
AuditCheck ApiStore::verify_audit(std::string_view) { not_yet("checking the audit trail"); }
std::optional<AuditEntry> ApiStore::audit_head() { not_yet("reading the audit head"); }
StoreFacts ApiStore::facts() { not_yet("reading the store's facts"); }
Contents ApiStore::export_contents() { not_yet("exporting"); }
void ApiStore::export_streamed(const std::function<void(const Contents&)>&,
                               const std::function<void(const AuditEntry&)>&) {
  not_yet("exporting");
}
void ApiStore::import_contents(const Contents&, const Actor&) { not_yet("importing"); }

}  // namespace sec
