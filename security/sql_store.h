// The one implementation of Store: its logic and SQL are shared by both back ends,
// which differ only in their connection (sql.h: its dialect and its change check).
#pragma once

#include <memory>

#include "security/store.h"

namespace sec {

std::unique_ptr<Store> open_sql_store(const StoreAddress& address, const OpenOptions& options);

}  // namespace sec
