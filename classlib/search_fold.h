// The one folding every search of menu texts uses: trailing spaces removed, then
// decomposed, accent marks dropped and case-folded, so that "análisis", "ANALISIS"
// and "Analisis" compare equal. Texts may come as UTF-8 (scripts, the store) or as
// Latin-1, one byte a character (what the desktop's find box hands over).
#pragma once

#include <string>
#include <string_view>

namespace cl {

std::string SearchFold(std::string_view text);

}  // namespace cl
