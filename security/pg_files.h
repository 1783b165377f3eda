// The SQL files of the PostgreSQL migrations (security/pg/*.sql), built into the
// library when it is built, so a store is migrated by exactly the text this program
// was built with and nothing is read from disk at run time.
#pragma once

#include <span>
#include <string_view>

namespace sec::pg_files {

struct File {
  std::string_view name;  // the file's name, e.g. "api_1_base.sql"
  std::string_view text;
};

// Every file, in file-name order.
std::span<const File> files();

}  // namespace sec::pg_files
