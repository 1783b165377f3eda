/*
 * Polls done() before either limit, so closing that finishes in the last allowed round still
 * succeeds.
 */
#include "host/common/closing.h"

#include "runtime/thread.h"

namespace host {

bool close_everything(const Closing& c) {
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; !c.done(); ++round) {
    if (c.most_rounds > 0 && round >= c.most_rounds) return false;
    if (c.limit.count() > 0 && std::chrono::steady_clock::now() - start >= c.limit) return false;
    // With ask_every at 3, asks fall on rounds 0, 3 and 6; it must not be zero, as it is the
    // divisor.
    if (round % c.ask_every == 0) c.ask();
    if (c.serve) c.serve();
  }
  rt::join_all();
  return true;
}

}  // namespace host
