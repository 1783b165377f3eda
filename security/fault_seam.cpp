#include "security/fault_seam.h"

#include <atomic>
#include <csignal>

namespace sec::fault_seam {

namespace {
// -1: no fault; otherwise the Fault's value. One atomic, so the back ends can look at
// it before every request from any thread without a lock.
std::atomic<int> injected{-1};
std::atomic<int> kill_countdown{0};
}  // namespace

void inject(Fault fault) { injected = static_cast<int>(fault); }
void clear() { injected = -1; }

std::optional<Fault> current() {
  const int value = injected.load();
  if (value < 0) return std::nullopt;
  return static_cast<Fault>(value);
}

void kill_after(int requests) { kill_countdown = requests; }

void check(const std::string& store) {
  if (kill_countdown.load() > 0 && --kill_countdown == 0) std::raise(SIGKILL);
  if (const auto fault = current()) {
    throw StoreError(*fault, "security store " + store + ": " + fault_name(*fault) +
                                 " (the connection to the store was lost)");
  }
}

}  // namespace sec::fault_seam
