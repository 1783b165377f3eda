// Where the security-definition window reads and writes when a security store is in
// use: control security of the store, changed in one transaction per Save with the
// signed-in user as the actor. A store that cannot be used is one message, and the
// window writes nothing.
#include "modules/kevo55/definition_store.h"

#include "modules/kevo55/store_session.h"
#include "modules/kevo55/store_words.h"
#include "security/errors.h"
#include "security/names.h"

namespace Kevo55 {

namespace {

class StoreDefinitionStore final : public DefinitionStore {
 public:
  StoreDefinitionStore(std::shared_ptr<sec::Store> store, std::string origin)
      : store_(std::move(store)), origin_(std::move(origin)) {}

  std::string load(std::string_view application, std::string_view procedure,
                   ProcedureSecurity& out) override {
    try {
      ProcedureSecurity read;
      for (const sec::Group& g : store_->list_groups()) read.groups.push_back({g.code, g.name});
      const std::string key = sec::name_key(procedure);
      for (const sec::ProcedureSecurity& p : store_->list_procedure_security(application)) {
        if (sec::name_key(p.procedure) == key) read.defined = p.defined;
      }
      for (const sec::ControlRule& r : store_->list_control_rules(application, procedure)) {
        // Group codes as the store lists them, so the lines of a group find its rows.
        std::string group = r.group;
        for (const DefinitionGroup& g : read.groups) {
          if (sec::name_key(g.code) == sec::name_key(r.group)) group = g.code;
        }
        read.choices[group][sec::name_key(r.control)] = choice_of(r.noejec, r.ver);
      }
      out = std::move(read);
      return {};
    } catch (const std::exception& e) {
      return store_failure_for_people(e, "");
    }
  }

  // The actor is the signed-in user, not whatever the caller's Kevo:USUARIO holds, and
  // the session is asked afresh: a right revoked while the window was open counts.
  std::string save(std::string_view application, std::string_view procedure,
                   const DefinitionSave& save, std::string_view) override {
    if (const auto may = store::may_define_security(); !may) return may.fault().text();
    const std::string user = store::signed_in_user();
    sec::ControlSecurityChange change;
    change.application = std::string(application);
    change.procedure = std::string(procedure);
    change.defined = save.defined;
    change.group = save.group;
    for (const auto& [control, choice] : save.controls) {
      const std::string pair = pair_of(choice);
      change.controls.push_back({control, pair[0], pair[1]});
    }
    try {
      store_->define_control_security(change, sec::Actor{user, origin_});
      return {};
    } catch (const std::exception& e) {
      return store_failure_for_people(e, "");
    }
  }

 private:
  std::shared_ptr<sec::Store> store_;
  std::string origin_;
};

// A store is named but cannot be opened: every read says why.
class UnusableStore final : public DefinitionStore {
 public:
  explicit UnusableStore(std::string why) : why_(std::move(why)) {}
  std::string load(std::string_view, std::string_view, ProcedureSecurity&) override { return why_; }
  std::string save(std::string_view, std::string_view, const DefinitionSave&,
                   std::string_view) override {
    return why_;
  }

 private:
  std::string why_;
};

}  // namespace

std::shared_ptr<DefinitionStore> store_definitions(std::shared_ptr<sec::Store> store,
                                                   std::string origin) {
  return std::make_shared<StoreDefinitionStore>(std::move(store), std::move(origin));
}

std::shared_ptr<DefinitionStore> unusable_definitions(std::string why) {
  return std::make_shared<UnusableStore>(why.empty() ? "no security store" : std::move(why));
}

}  // namespace Kevo55
