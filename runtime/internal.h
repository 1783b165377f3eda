// What the runtime's own files share with each other and nobody else uses: the
// thread registry's and the window table's lookups, and the module hooks that a
// runtime thread runs when it starts and ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/thread.h"

namespace rt::detail {

// The START procedure's name of a running thread; empty for thread 1, for threads
// the runtime did not create and for threads that have ended.
std::string thread_procedure(ThreadNo thread);

// The wakeup a thread asked for (display.h's set_wakeup); an empty function clears it.
void set_thread_wakeup(ThreadNo thread, std::function<void()> wakeup);

// The thread that owns an open window; 0 when no such window is open.
ThreadNo window_owner(int32_t window);
// The newest window of `thread` that is still open; 0 for none.
int32_t current_window(ThreadNo thread);

// Module thread hooks for the calling thread: start runs every attached module's
// thread-start hook and remembers which ran; end runs the thread-end hooks of those
// that are still attached, the last attached first.
void run_thread_start_hooks();
void run_thread_end_hooks();

}  // namespace rt::detail
