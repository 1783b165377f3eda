// Procedure rules and the decisions they make for a user.
#pragma once

#include "security/store_core.h"

namespace sec::core {

class RuleBook {
 public:
  explicit RuleBook(StoreCore& core) : core_(core) {}

  void set_rule(const Rule& rule, const Actor& actor);
  bool revoke_rule(std::string_view application, const Subject& subject, std::string_view procedure,
                   const Actor& actor);
  std::vector<Rule> list_rules(const RuleFilter& filter);
  std::vector<Explanation> explain_all(std::string_view user, std::string_view application,
                                       const std::vector<std::string>& procedures);
  std::shared_ptr<const Decisions> load_decisions(std::string_view user,
                                                  std::string_view application);

 private:
  StoreCore& core_;
};

// Lock held, inside a transaction: a user's decisions for an application, the rules in
// one query. An unknown user or application gets Decisions that refuse everything.
std::shared_ptr<const Decisions> read_decisions(StoreCore& core, std::string_view user,
                                                std::string_view application);
// Lock held, inside a write: stores one rule under the ids it names (0 for none).
void insert_rule(StoreCore& core, const Rule& rule, int64_t application, int64_t user,
                 int64_t group);
// The order rules are listed and exported in.
extern const char* const kRuleOrder;

}  // namespace sec::core
