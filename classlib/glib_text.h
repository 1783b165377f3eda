// Text GLib hands over is the caller's to free with g_free: a GText does it when it
// goes.
#pragma once

#include <glib.h>

#include <memory>

namespace cl {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

}  // namespace cl
