/*
 * Turns the store's records into JSON objects, one overload of write() per record type, each a
 * plain copy of fields under fixed keys. Nothing is checked or left out here, so empty values are
 * written like others.
 */
#include "security/record_json.h"

namespace sec::record_json {

Json write(const Application& a) { return {{"code", a.code}, {"version_text", a.version_text}}; }

Json write(const Group& g) { return {{"code", g.code}, {"name", g.name}}; }

// The password hash comes from the record itself, the other fields from the User inside it; the
// result is one flat object carrying both.
Json write(const UserRecord& r) {
  const User& u = r.user;
  return {{"name", u.name},
          {"group", u.group},
          {"disabled", u.disabled},
          {"locked", u.locked},
          {"failed_attempts", u.failed_attempts},
          {"hide_tree", u.hide_tree},
          {"floating", u.floating},
          {"created_at", u.created_at},
          {"administrator", u.administrator},
          {"must_change_password", u.must_change_password},
          {"password_hash", r.password_hash}};
}

Json write(const ProcedureSecurity& p) {
  return {{"application", p.application}, {"procedure", p.procedure}, {"defined", p.defined}};
}

// The two one-character fields are wrapped as strings of length one: char is an integer type, so a
// bare 'A' could end up as the number 65.
Json write(const ControlRule& c) {
  return {{"application", c.application},
          {"procedure", c.procedure},
          {"control", c.control},
          {"group", c.group},
          {"noejec", std::string(1, c.noejec)},
          {"ver", std::string(1, c.ver)}};
}

Json write(const AuditEntry& e) {
  return {{"id", e.id},
          {"at", e.at},
          {"actor", e.actor},
          {"origin", e.origin},
          {"action", e.action},
          {"user", e.user},
          {"application", e.application},
          {"procedure", e.procedure},
          {"detail", e.detail},
          {"hash", e.hash}};
}

Json write(const OptionAlias& a) {
  return {{"application", a.application}, {"procedure", a.procedure}, {"words", a.words}};
}

Json write(const AccessRequest& r) {
  return {{"at", r.at},
          {"user", r.user},
          {"application", r.application},
          {"procedure", r.procedure},
          {"rule", r.rule}};
}

}  // namespace sec::record_json
