// Export and import of everything an administrator configures, each in one visit.
#pragma once

#include <functional>

#include "security/store_core.h"

namespace sec::core {

class StoreTransfer {
 public:
  explicit StoreTransfer(StoreCore& core) : core_(core) {}

  Contents export_contents();
  void export_streamed(const std::function<void(const Contents&)>& configuration,
                       const std::function<void(const AuditEntry&)>& entry);
  // Checks `contents` whole, then replaces the configuration in one transaction.
  void import_contents(const Contents& contents, const Actor& actor);

 private:
  static void check_contents(const Contents& c);
  StoreCore& core_;
};

}  // namespace sec::core
