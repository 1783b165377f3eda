// Closing down: every window asked to close, and the host waiting until the runtime
// threads behind them have ended. Each host says how it asks and how it lets the
// closing proceed; the rounds, the limits and the final join are the same for all.
#pragma once

#include <chrono>
#include <functional>

namespace host {

struct Closing {
  std::function<void()> ask;           // asks every window still open to close
  std::function<void()> serve;         // lets one round of closing proceed (GUI events, idling)
  std::function<bool()> done;          // nothing is left to wait for
  int ask_every = 1;                   // rounds between asks: windows opened meanwhile close too
  int most_rounds = 0;                 // 0: no limit but `limit`
  std::chrono::milliseconds limit{0};  // 0: no limit but `most_rounds`
};

// Goes round (ask, serve) until `done`; then joins every runtime thread that has
// ended. False when time or rounds ran out first; nothing is joined then, since a
// thread still running may be running a module's code.
bool close_everything(const Closing& closing);

}  // namespace host
