/*
 * Holds the fixed table of init and kill functions that the library's exported Init and Kill walk
 * from front to back.
 */
#include "ordav/services/dependencies.h"

#include "modules/kevo55/kevo55.h"
#include "modules/procedures.h"
#include "modules/rundel/rundel.h"

namespace Ordav::services {

const std::array<Dependency, 8>& Dependencies() {
  // Built on the first call, which the language makes safe between threads.
  static const std::array<Dependency, 8> modules{{
      {"Brask", &Brask::Init, &Brask::Kill},
      {"Kevo55", &Kevo55::Init, &Kevo55::Kill},
      {"Pelun", &Pelun::Init, &Pelun::Kill},
      {"Fesh", &Fesh::Init, &Fesh::Kill},
      {"Dulvo", &Dulvo::Init, &Dulvo::Kill},
      {"Hiln", &Hiln::Init, &Hiln::Kill},
      {"Rundel", &Rundel::Init, &Rundel::Kill},
      {"Jorap", &Jorap::Init, &Jorap::Kill},
  }};
  return modules;
}

}  // namespace Ordav::services
