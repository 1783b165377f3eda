// The tree window's description "Ordav$Ordav001", window P1$WINDOW: a narrow panel
// with the tree, a tabbed frame for finding and for expand/collapse/hide, and the
// button for user-defined procedures.
#pragma once

#include "runtime/window.h"

namespace Ordav {

const rt::WindowDescription& TreeWindowDescription();

inline constexpr const char* kTreeListFormat = "88L(2)*ITQ'Nombre del Procedimiento'";
inline constexpr const char* kDropListFormat = "400L(2)|M@s100@";

}  // namespace Ordav
