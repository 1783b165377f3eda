// The one implementation of Store: its logic and SQL are shared by both back ends,
// which differ only in their connection, their schema's dialect and how they notice
// another program's change.
#pragma once

#include <memory>
#include <mutex>

#include "security/pg_connection.h"
#include "security/sqlite_connection.h"
#include "security/store.h"

namespace sec {

std::unique_ptr<Store> open_sql_store(const StoreAddress& address, const OpenOptions& options);

}  // namespace sec
