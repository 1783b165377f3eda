// A benchmark's user signed in through the security module, as a desktop signs in.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "modules/kevo55/kevo55.h"
#include "modules/kevo55/store_session.h"

namespace bench {

// Signs `user` in for CORVENA on the store at `address`, the session's origin
// `origin`; with `address` "", puts the policy stand-in in charge instead. False,
// with the benchmark skipped and told why, when the store or the sign-in fails.
inline bool sign_in(benchmark::State& state, const std::string& address, const char* origin,
                    const char* user, const char* password) {
  Kevo55::store::leave();
  Kevo55::policy::reset();
  if (address.empty()) return true;
  if (const auto used = Kevo55::store::use(address, origin); !used) {
    state.SkipWithError(used.fault().text().c_str());
    return false;
  }
  if (Kevo55::store::sign_in(user, password, "CORVENA").outcome != sec::SignInOutcome::SignedIn) {
    state.SkipWithError("the benchmark user could not sign in");
    return false;
  }
  return true;
}

}  // namespace bench
