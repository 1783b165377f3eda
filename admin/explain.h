// `explain`: why a user may or may not run something, from the store as it stands.
//
// For one procedure it prints the decision, the rule that made it (or that none
// matched) and every other rule that matched, in the order they were weighed. For a
// whole panel it asks the store about every question the panel asks, in one visit,
// and prints the panel's rows as that user would get them, each with the reason it is
// there or not, then what control security does to the panel's buttons.
#pragma once

#include <ostream>
#include <string>

#include "security/store.h"

namespace admin {

void ExplainProcedure(sec::Store& store, const std::string& user, const std::string& application,
                      const std::string& procedure, std::ostream& out);

void ExplainPanel(sec::Store& store, const std::string& user, const std::string& application,
                  std::ostream& out);

}  // namespace admin
