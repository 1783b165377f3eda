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
  // Newest first by id, so a page is the next `limit` entries below the last one shown.
  std::string sql = std::string(kAuditColumns) +
                    "WHERE (? = '' OR user_key = ?) AND (? = '' OR action = ?) "
                    "AND (? = '' OR at >= ?) AND (? = '' OR actor = ?) "
                    "AND (? = '' OR upper(application) = ?) AND (? = 0 OR id < ?) "
                    "ORDER BY id DESC";
  const std::string application = name_key(filter.application);
  Params p{name_key(filter.user), name_key(filter.user), filter.action,    filter.action,
           filter.since,          filter.since,          filter.actor,     filter.actor,
           application,           application,           filter.before_id, filter.before_id};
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
