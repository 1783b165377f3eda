/*
 * Reads result cells as text or integers and checks that text parameters are UTF-8. A null cell
 * reads as empty text, and so as 0 through integer().
 */
#include "security/sql.h"

#include <charconv>

#include "security/errors.h"
#include "security/utf8.h"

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
  // Text that does not start with a number, or a number beyond 64 bits, leaves value at 0; "12ab"
  // gives 12.
  std::from_chars(t.data(), t.data() + t.size(), value);
  return value;
}

void check_params(const Params& params, const std::string& display) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto* text = std::get_if<std::string>(&params[i]);
    if (text != nullptr && !is_utf8(*text)) {
      // Not echoed: a parameter may be a verifier or a token.
      throw StoreError(Fault::BadInput,
                       "security store " + display + ": refused a text that is not UTF-8");
    }
  }
}

}  // namespace sec::sql
