// The runtime's mutex and lock: the annotated ones every layer shares (base/mutex.h).
#pragma once

#include "base/mutex.h"

namespace rt {

using base::Lock;
using base::Mutex;

}  // namespace rt
