// The eight modules this one brings up and takes down, in the one order it uses for
// both: Brask, Kevo55, Pelun, Fesh, Dulvo, Hiln, Rundel, Jorap.
#pragma once

#include <array>

#include "classlib/error_class.h"
#include "classlib/ini_class.h"

namespace Ordav::services {

struct Dependency {
  const char* name;
  void (*init)(cl::ErrorClass*, cl::INIClass*);
  void (*kill)();
};

const std::array<Dependency, 8>& Dependencies();

}  // namespace Ordav::services
