// Control security: what LEERSPR and LEERSCC answer, per procedure, control and group.
#pragma once

#include <functional>

#include "security/store_core.h"

namespace sec::core {

class ControlSecurity {
 public:
  explicit ControlSecurity(StoreCore& core) : core_(core) {}

  void set_procedure_security(const ProcedureSecurity& row, const Actor& actor);
  void set_control_rule(const ControlRule& rule, const Actor& actor);
  // `permit` runs inside the write, before anything is changed: it throws to refuse.
  void define_control_security(const ControlSecurityChange& change, const Actor& actor,
                               const std::function<void()>& permit);
  std::vector<ProcedureSecurity> list_procedure_security(std::string_view application);
  std::vector<ControlRule> list_control_rules(std::string_view application,
                                              std::string_view procedure);

 private:
  StoreCore& core_;
};

// Lock held: the rows of an application ("" for all) and procedure ("" for all).
std::vector<ControlRule> read_controls(StoreCore& core, std::string_view application,
                                       std::string_view procedure);
std::vector<ProcedureSecurity> read_procedures(StoreCore& core, std::string_view application);
// Lock held, inside a write: replaces one procedure's row, and one control's row (a
// setting of "  " only removes it).
void put_procedure(StoreCore& core, int64_t app, const std::string& procedure, bool defined);
void put_control(StoreCore& core, int64_t app, int64_t group, const std::string& procedure,
                 const std::string& control, char noejec, char ver);

}  // namespace sec::core
