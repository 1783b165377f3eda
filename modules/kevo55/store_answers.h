// Inside Kevo55: the answers of a store session, for kevo55.cpp to give when a store
// is in use. Not for other modules; they use store_session.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "classlib/error_class.h"

namespace Kevo55::store_answers {

// Is a store in charge (named, whether or not it works)?
bool active();
// Audits a start a procedure asked about and was allowed (on its thread).
void record_start(std::string_view procedure);
// Where a store fault is reported (Kevo55's Init hands it over).
void set_reporter(cl::ErrorClass* errors);
// The cheap check whether the store changed, and a reload when it did: before the
// panel's opening question and a procedure's question about itself.
void check_for_changes();
// O_VERIFI: also writes the four rights (0 for a refusal) and audits a refusal.
uint8_t verify(std::string_view user, std::string_view application, std::string_view procedure);
// LEERSPR and LEERSCC.
std::string procedure_security(std::string_view procedure);
std::array<char, 2> control(std::string_view procedure, std::string_view control,
                            std::string_view group);

}  // namespace Kevo55::store_answers
