// Export and import of everything an administrator configures, each in one visit.
#pragma once

#include <functional>

#include "security/store_core.h"

namespace sec::core {

class StoreTransfer {
 public:
  explicit StoreTransfer(StoreCore& core) : core_(core) {}

  void export_streamed(const std::function<void(const Contents&)>& configuration,
                       const std::function<void(const AuditEntry&)>& entry);
  // Checks `contents` whole, then replaces the configuration in one transaction.
  void import_contents(const Contents& contents, const Actor& actor);
  // Throws StoreError(BadInput) naming the first fault of `c`: what every import
  // checks before it changes anything (a client's store checks it too, for the same
  // messages, before its server checks again).
  static void check_contents(const Contents& c);

 private:
  StoreCore& core_;
};

}  // namespace sec::core
