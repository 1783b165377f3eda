// The trace's record type by name only, for headers that pass records along without
// building them; runtime/trace.h has the whole of it.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace rt::trace {
using Record = nlohmann::ordered_json;
}  // namespace rt::trace
