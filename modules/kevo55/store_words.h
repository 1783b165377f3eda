// A security store's faults in the words of the person at the desktop (Spanish, UTF-8),
// for every window that shows one: the sign-in, the security-definition window. The
// store's own English line is for the administrator and goes to the program's log.
#pragma once

#include <string>
#include <string_view>

#include "security/errors.h"

namespace Kevo55 {

// One sentence naming the store by `where` (its address without any password).
std::string store_fault_for_people(sec::Fault fault, std::string_view where);

// The same for whatever a store call threw: a StoreError by its kind, anything else
// as an internal fault. The English line goes to standard error.
std::string store_failure_for_people(const std::exception& e, std::string_view where);

}  // namespace Kevo55
