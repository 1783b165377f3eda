/*
 * Chooses the back end behind the Store interface and builds a few helpers on top of it. Both
 * open() overloads end in the same choice, made from the address's back end and the access asked
 * for. The export and the start record are written in terms of the virtual operations, so they
 * work alike whichever store was opened.
 */
#include "security/store.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "security/api_store.h"
#include "security/audit.h"
#include "security/sql_store.h"

namespace sec {

std::unique_ptr<Store> Store::open(const StoreAddress& address, const OpenOptions& options) {
  // A client of a PostgreSQL store reaches it only through the store's functions; the
  // owner, and both accesses of an SQLite file, work on the tables.
  if (address.backend == Backend::PostgreSQL && options.access == Access::Client) {
    return open_api_store(address, options);
  }
  return open_sql_store(address, options);
}

std::unique_ptr<Store> Store::open(std::string_view address, const OpenOptions& options) {
  return open(parse_address(address), options);
}

int Store::schema_version() const { return kSchemaVersion; }

// The configuration must arrive before the entries: its callback assigns the whole object, which
// would wipe entries already pushed.
Contents Store::export_contents() {
  Contents whole;
  export_streamed([&](const Contents& c) { whole = c; },
                  [&](const AuditEntry& e) { whole.audit.push_back(e); });
  return whole;
}

void Store::record_start(std::string_view user, std::string_view application,
                         std::string_view procedure, int64_t thread, const Actor& actor) {
  // The entry's time stays empty, which leaves it to append_audit to stamp.
  AuditEntry e;
  e.actor = actor.who;
  e.origin = actor.origin;
  e.action = audit::kProcedureStarted;
  e.user = std::string(user);
  e.application = std::string(application);
  e.procedure = std::string(procedure);
  e.detail = "thread " + std::to_string(thread);
  append_audit({e});
}

const char* outcome_name(SignInOutcome outcome) {
  switch (outcome) {
    case SignInOutcome::SignedIn:
      return "signed-in";
    case SignInOutcome::WrongCredentials:
      return "wrong-credentials";
    case SignInOutcome::Locked:
      return "locked";
    case SignInOutcome::UnknownApplication:
      return "unknown-application";
    case SignInOutcome::Unavailable:
      return "store-unavailable";
  }
  // Reached only by a value outside the enumeration.
  return "wrong-credentials";
}

std::string utc_now() {
  const auto now = std::chrono::system_clock::now();
  // The remainder keeps the part below a second: 1700000000123 ms since the epoch gives 123,
  // printed as ".123Z".
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[80];
  // Zero-padded fixed widths make text order time order, which the audit query's "at >= ?" relies
  // on.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return text;
}

}  // namespace sec
