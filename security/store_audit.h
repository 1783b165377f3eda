// The audit trail: appended to, queried, never changed.
#pragma once

#include "security/store_core.h"

namespace sec::core {

class AuditLog {
 public:
  explicit AuditLog(StoreCore& core) : core_(core) {}

  void append_audit(const std::vector<AuditEntry>& entries);
  std::vector<AuditEntry> query_audit(const AuditFilter& filter);
  AuditCheck verify(std::string_view expected_head);
  std::optional<AuditEntry> head();

 private:
  StoreCore& core_;
};

}  // namespace sec::core
