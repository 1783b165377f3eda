// ordav-host, the application's main program. `--headless` runs a script against
// the navigation panel without a screen; anything else is the desktop.
#include <cstdio>
#include <cstring>

#include "host/headless/headless.h"
#ifdef ORDAV_HAVE_DESKTOP
#include "host/desktop/desktop.h"
#endif

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) return host::headless_main(argc, argv);
  }
#ifdef ORDAV_HAVE_DESKTOP
  return host::desktop_main(argc, argv);
#else
  std::fprintf(stderr,
               "ordav-host: this build has no desktop; use ordav-host --headless [SCRIPT]\n");
  return 2;
#endif
}
