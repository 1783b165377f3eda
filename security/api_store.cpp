// Opening a client's store on PostgreSQL, its calls and its change check, and what a
// desktop does through the store's functions.
#include "security/api_store.h"

#include "security/api_schema.h"
#include "security/errors.h"
#include "security/pg_backend.h"
#include "security/schema.h"

namespace sec {

namespace {

// SQLSTATEs the version check tells apart: the schema or the function is missing (a
// store older than the functions), or the role may not use them.
constexpr const char* kNoFunction = "42883";
constexpr const char* kNoSchema = "3F000";
constexpr const char* kRefused = "42501";
// The server no longer knows the session (ended, expired, another server process).
constexpr const char* kSessionEnded = "OR005";

std::string statement(std::string_view function, std::size_t params) {
  std::string text =
      std::string("SELECT * FROM ") + api_schema::kSchema + "." + std::string(function) + "(";
  for (std::size_t i = 0; i < params; ++i) text += i == 0 ? "?" : ", ?";
  return text + ")";
}

}  // namespace

std::unique_ptr<Store> open_api_store(const StoreAddress& address, const OpenOptions& options) {
  return std::make_unique<ApiStore>(address, options);
}

ApiStore::ApiStore(StoreAddress address, const OpenOptions& options)
    : Store(std::move(address), Access::Client),
      options_(options),
      display_(address_.display()),
      conn_(pg_backend::connect(address_.target, display_, options.busy_timeout_ms,
                                options.statement_timeout_ms)) {
  base::Lock lock(mutex_);
  check_version();
  conn_->seen();
  known_changes_ = static_cast<uint64_t>(call_open("change_count", {}).at(0).integer(0));
}

void ApiStore::check_version() {
  int64_t version = 0;
  try {
    version = conn_->query("SELECT ordav_api.store_version()").at(0).integer(0);
  } catch (const StoreError& e) {
    const std::string state = conn_->last_error_state();
    if (state == kRefused) {
      throw StoreError(Fault::NotPermitted,
                       "security store " + display_ +
                           ": this database role may not use the store (its administrator "
                           "grants the store's desktop or administration role to it)");
    }
    if (state != kNoFunction && state != kNoSchema) throw;
    // Older than the functions (or no store yet): migrated here when this role holds
    // the owner's rights, as a test's or a single machine's superuser does.
    try {
      schema::migrate(*conn_, options_.create, display_, options_.roles);
    } catch (const StoreError& m) {
      if (m.fault() != Fault::Unreadable && m.fault() != Fault::NotPermitted) throw;
      throw StoreError(Fault::NotPermitted,
                       "security store " + display_ +
                           ": made by an older program, it must first be brought up to date "
                           "by its owner (ordav-admin migrate, as the role that owns it)");
    }
    version = conn_->query("SELECT ordav_api.store_version()").at(0).integer(0);
  }
  if (version > kSchemaVersion) {
    throw StoreError(Fault::NewerSchema, "security store " + display_ +
                                             ": written by a newer program (schema version " +
                                             std::to_string(version) +
                                             "; this program knows up to version " +
                                             std::to_string(kSchemaVersion) + ")");
  }
  if (version < kSchemaVersion) {
    // Functions of a version this program reads, but an older one: its owner migrates.
    try {
      schema::migrate(*conn_, false, display_, options_.roles);
    } catch (const StoreError& m) {
      if (m.fault() != Fault::Unreadable && m.fault() != Fault::NotPermitted) throw;
      throw StoreError(Fault::NotPermitted,
                       "security store " + display_ + ": at schema version " +
                           std::to_string(version) + ", it must first be brought up to date " +
                           "by its owner (ordav-admin migrate, as the role that owns it)");
    }
  }
}

sql::Rows ApiStore::call_open(std::string_view function, const sql::Params& params) {
  return conn_->query(statement(function, params.size()), params);
}

sql::Rows ApiStore::call(std::string_view function, const sql::Params& params) {
  sql::Params all;
  all.reserve(params.size() + 1);
  all.emplace_back(token_for("this"));
  all.insert(all.end(), params.begin(), params.end());
  try {
    return conn_->query(statement(function, all.size()), all);
  } catch (const StoreError&) {
    if (conn_->last_error_state() == kSessionEnded) {
      token_.clear();
      session_.reset();
    }
    throw;
  }
}

const std::string& ApiStore::token_for(std::string_view what) const {
  if (token_.empty()) {
    throw StoreError(Fault::NotPermitted,
                     "security store " + display_ + ": " + std::string(what) + " needs a sign-in");
  }
  return token_;
}

void ApiStore::not_yet(std::string_view what) const {
  throw StoreError(Fault::Internal, "security store " + display_ + ": " + std::string(what) +
                                        " is not available yet through the store's functions");
}

std::optional<Session> ApiStore::session() const {
  base::Lock lock(mutex_);
  return session_;
}

uint64_t ApiStore::change_count() {
  base::Lock lock(mutex_);
  conn_->seen();
  known_changes_ = static_cast<uint64_t>(call_open("change_count", {}).at(0).integer(0));
  return known_changes_;
}

bool ApiStore::maybe_changed(uint64_t version) {
  base::Lock lock(mutex_);
  if (conn_->changed_elsewhere()) return true;
  return known_changes_ != version;
}

uint64_t ApiStore::round_trips() const {
  base::Lock lock(mutex_);
  return conn_->round_trips();
}

// ---- what a desktop does ----

bool ApiStore::empty() { not_yet("the first run"); }
void ApiStore::initialize(const FirstAdministrator&, const Actor&) { not_yet("the first run"); }
std::shared_ptr<const Decisions> ApiStore::load_decisions(std::string_view, std::string_view) {
  not_yet("reading decisions");
}
void ApiStore::append_audit(const std::vector<AuditEntry>&) {
  not_yet("writing to the audit trail");
}
void ApiStore::set_user_preferences(std::string_view, bool, bool, const Actor&) {
  not_yet("changing preferences");
}
std::optional<User> ApiStore::find_user(std::string_view) { not_yet("reading a user"); }
std::vector<Group> ApiStore::list_groups() { not_yet("listing groups"); }
std::vector<Application> ApiStore::list_applications() { not_yet("listing applications"); }
void ApiStore::define_control_security(const ControlSecurityChange&, const Actor&) {
  not_yet("saving control security");
}
std::vector<ProcedureSecurity> ApiStore::list_procedure_security(std::string_view) {
  not_yet("reading control security");
}
std::vector<ControlRule> ApiStore::list_control_rules(std::string_view, std::string_view) {
  not_yet("reading control security");
}
OptionMarks ApiStore::option_marks(std::string_view, std::string_view) {
  not_yet("reading the palette's marks");
}
void ApiStore::note_recent_option(std::string_view, std::string_view, std::string_view) {
  not_yet("noting a recent option");
}
void ApiStore::set_favourite_option(std::string_view, std::string_view, std::string_view, bool) {
  not_yet("pinning an option");
}
std::vector<OptionAlias> ApiStore::list_option_aliases(std::string_view) {
  not_yet("reading the options' words");
}
bool ApiStore::shows_refused(std::string_view) { not_yet("reading the palette's setting"); }
AccessRequest ApiStore::request_access(std::string_view, std::string_view, std::string_view,
                                       const Actor&) {
  not_yet("asking for an option");
}

}  // namespace sec
