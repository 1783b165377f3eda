// Runtime threads: numbered threads, each with its own event queue.
//
// The thread that loads the runtime (the host's main thread) is number 1. Every
// START creates a real thread and gives it the next number (2, 3, ...); numbers are
// never reused, and 0 means nothing was started. Every thread's event queue is
// owned by that thread; other threads reach it only through post() and notify().
// Posting to a thread that has ended is dropped, never a crash.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/event.h"

namespace rt {

using ThreadNo = int32_t;

// The thread that loaded the runtime: the host's main thread.
inline constexpr ThreadNo kMainThread = 1;

// A procedure that START can run: its documented name ("Pelun:BrwANS") and its
// entry point, with or without the one string parameter.
struct Procedure {
  const char* name = "";
  void (*plain)() = nullptr;
  void (*with_parameter)(const char*) = nullptr;
};

// The smallest stack a runtime thread gets, whatever START asks for. The requested
// sizes of this application (25,000 bytes) come from a platform whose frames were a
// fraction of ours; C++ with the standard library, a toolkit and the sanitizers'
// redzones needs far more. 1 MiB keeps every path of ours, sanitizers included, well
// clear of the guard page while staying an eighth of glibc's default.
inline constexpr std::size_t kStackFloor = std::size_t{1} << 20;
constexpr std::size_t effective_stack(std::size_t requested) {
  return requested < kStackFloor ? kStackFloor : requested;
}

// START: runs `procedure` on a new thread with at least `stack_bytes` of stack. The
// new thread runs every attached module's thread-start hook, the procedure, then the
// thread-end hooks. Returns the new thread's number, or 0 when no thread could be
// created. Records {"event":"start",...} in the trace.
ThreadNo start(const Procedure& procedure, std::size_t stack_bytes,
               std::optional<std::string> parameter = std::nullopt);

// Lets a thread that is ready to run on the caller's CPU, such as one just
// STARTed, run before the caller goes on; returns at once when none is. The caller
// waits for nothing: it only stops being first in line.
void give_way();

// This thread's runtime number; 0 for a thread the runtime did not create (other
// than thread 1).
ThreadNo this_thread();

bool is_running(ThreadNo thread);

// POST: an event for `thread` (addressed to its window, or to a control of it when
// `field` is not 0). Records {"event":"post",...} unless the poster is the target
// itself posting to its own window's control.
void post(int32_t event, int32_t field, ThreadNo thread);

// NOTIFY: code and parameter to `thread`, as an Notify event carrying the sender.
// Records {"event":"notify",...}.
void notify(int32_t code, ThreadNo thread, int32_t parameter);

// Puts an event into `thread`'s queue as it is, without a trace record: the path of
// display input and of a window posting to itself.
void deliver(ThreadNo thread, Event event);

// Whether an event numbered `event` waits in the calling thread's queue, not yet
// taken. A window that is about to close asks it, under the lock that senders of
// that event hold, to learn whether someone still wants it open.
bool has_pending(int32_t event);

// The calling thread's next event: waits until one arrives.
Event wait_event();
// The calling thread's next event if one is queued.
std::optional<Event> poll_event();

// Blocks until every runtime thread other than the caller is waiting on an empty
// queue (or has ended), and no START is still on its way: everything posted so far,
// and everything that handling posted in turn, has been handled. The caller's own
// queue is not waited for.
void wait_idle();

// Blocks until every thread that START created has ended.
void join_all();

// Threads STARTed and still running, in number order.
std::vector<ThreadNo> running_threads();

namespace testing {
// While set, START asks it before creating a thread; true makes that START fail
// (returns 0) exactly as a refused pthread_create would.
void set_start_failure(std::function<bool(const Procedure&)> should_fail);
}  // namespace testing

}  // namespace rt
