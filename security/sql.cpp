#include "security/sql.h"

#include <charconv>

namespace sec::sql {

namespace {
const std::string kEmpty;
}

const std::string& Row::text(std::size_t i) const {
  const auto& cell = cells.at(i);
  return cell ? *cell : kEmpty;
}

int64_t Row::integer(std::size_t i) const {
  const std::string& t = text(i);
  int64_t value = 0;
  std::from_chars(t.data(), t.data() + t.size(), value);
  return value;
}

}  // namespace sec::sql
