// The security-definition window's store when a security store is in use.
#pragma once

#include <memory>
#include <string>

#include "modules/kevo55/definition.h"
#include "security/store.h"

namespace Kevo55 {

// Reads and writes control security of `store`; `origin` names this program in the
// audit trail.
std::shared_ptr<DefinitionStore> store_definitions(std::shared_ptr<sec::Store> store,
                                                   std::string origin);
// Refuses every read and write with `why`.
std::shared_ptr<DefinitionStore> unusable_definitions(std::string why);

}  // namespace Kevo55
