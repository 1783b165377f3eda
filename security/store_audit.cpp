#include "security/store_audit.h"

#include <algorithm>

#include "security/audit_chain.h"
#include "security/names.h"

namespace sec::core {

using sql::Params;
using sql::Row;

void AuditLog::append_audit(const std::vector<AuditEntry>& entries) {
  for (const auto& e : entries) {
    if (!e.at.empty()) check_time(e.at, "an audit entry's time");
  }
  core_.write([&] {
    for (const auto& e : entries) {
      core_.insert_audit(e.at.empty() ? utc_now() : e.at, printable(e.actor), printable(e.origin),
                         printable(e.action, 40), printable(e.user), printable(e.application),
                         printable(e.procedure), printable(e.detail, 1000));
    }
  });
}

std::vector<AuditEntry> AuditLog::query_audit(const AuditFilter& filter) {
  if (!filter.since.empty()) check_time(filter.since, "since");
  check_text(filter.action, "action", 40);
  check_text(filter.actor, "actor", 200);
  check_text(filter.application, "application", kApplicationWidth);
  if (filter.before_id < 0) throw StoreError(Fault::BadInput, "before: expected an entry's number");
  // Only the filters given, each a plain comparison: the statement is one of a few
  // fixed texts, and the planner takes the index each filter has (a generic
  // "? = '' OR column = ?" would read the whole trail whatever was asked). Newest
  // first by id, so a page is the next `limit` entries below the last one shown.
  std::string sql = kAuditColumns;
  Params p;
  const char* joint = "WHERE ";
  auto where = [&](const char* condition, sql::Param value) {
    sql += joint;
    sql += condition;
    joint = " AND ";
    p.push_back(std::move(value));
  };
  if (!filter.user.empty()) where("user_key = ?", name_key(filter.user));
  if (!filter.action.empty()) where("action = ?", filter.action);
  if (!filter.since.empty()) where("at >= ?", filter.since);
  if (!filter.actor.empty()) where("actor = ?", filter.actor);
  if (!filter.application.empty()) where("upper(application) = ?", name_key(filter.application));
  if (filter.before_id > 0) where("id < ?", filter.before_id);
  sql += " ORDER BY id DESC";
  if (filter.limit > 0) {
    sql += " LIMIT ?";
    p.emplace_back(static_cast<int64_t>(filter.limit));
  }
  std::vector<AuditEntry> out = core_.at_once([&] {
    std::vector<AuditEntry> rows;
    for (const Row& row : core_.db().query(sql, p)) rows.push_back(read_audit(row));
    return rows;
  });
  std::reverse(out.begin(), out.end());
  return out;
}

AuditCheck AuditLog::verify(std::string_view expected_head) {
  // One read transaction: the walk sees one state of the trail, however long it is.
  return core_.read([&] { return audit_chain::verify(core_.db(), expected_head); });
}

std::optional<AuditEntry> AuditLog::head() {
  return core_.at_once([&] { return audit_chain::head(core_.db()); });
}

}  // namespace sec::core
