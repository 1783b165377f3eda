// Signing in and out of a client's store on PostgreSQL.
#include "security/api_store.h"

namespace sec {

SignInResult ApiStore::sign_in(std::string_view, std::string_view, std::string_view, const Actor&) {
  not_yet("signing in");
}

void ApiStore::sign_out(const Actor&) { not_yet("signing out"); }

}  // namespace sec
