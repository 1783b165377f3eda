/*
 * Builds the key that menu searches compare, by bringing a text to UTF-8 first and then stripping
 * and folding it step by step.
 */
#include "classlib/search_fold.h"

#include <glib.h>

#include <memory>

#include "classlib/glib_text.h"
#include "runtime/fixed_text.h"

namespace cl {

std::string SearchFold(std::string_view text) {
  text = rt::clip(text);
  const auto length = static_cast<gssize>(text.size());
  GText utf8;
  if (!g_utf8_validate(text.data(), length, nullptr)) {
    utf8.reset(g_convert(text.data(), length, "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr));
    if (!utf8) return rt::upper(text);
  } else {
    // The copy supplies the terminating NUL that g_utf8_normalize, called with length -1, relies
    // on.
    utf8.reset(g_strndup(text.data(), text.size()));
  }
  const GText decomposed(g_utf8_normalize(utf8.get(), -1, G_NORMALIZE_NFD));
  if (!decomposed) return rt::upper(text);
  std::string bare;
  for (const gchar* p = decomposed.get(); *p != '\0'; p = g_utf8_next_char(p)) {
    // NFD has split "á" into "a" and U+0301, so skipping the mark leaves the plain letter.
    if (g_unichar_ismark(g_utf8_get_char(p))) continue;
    bare.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  const GText folded(g_utf8_casefold(bare.data(), static_cast<gssize>(bare.size())));
  return folded ? std::string(folded.get()) : bare;
}

}  // namespace cl
