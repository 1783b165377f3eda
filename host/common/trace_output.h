// The host's view of the trace: every record printed as one compact JSON line, and
// the few facts the host checks its commands against (which threads exist, whether
// a window answered an inspection).
#pragma once

#include <cstdio>
#include <map>

#include "runtime/mutex.h"
#include "runtime/thread.h"
#include "runtime/trace.h"

namespace host {

class TraceWatch {
 public:
  void observe(const rt::trace::Record& record);
  // The highest thread number START has given out; 1 (the host) before any.
  rt::ThreadNo highest_thread() const;
  // How many "dump" records thread `thread` has produced so far.
  int dumps_of(rt::ThreadNo thread) const;
  // The first error (an errno value) met writing the records out; 0 while none was.
  void note_write_error(int error);
  int write_error() const;

 private:
  mutable rt::Mutex mutex_;
  rt::ThreadNo highest_ ORDAV_GUARDED_BY(mutex_) = 1;
  std::map<rt::ThreadNo, int> dumps_ ORDAV_GUARDED_BY(mutex_);
  int write_error_ ORDAV_GUARDED_BY(mutex_) = 0;
};

// Prints every trace record to `out`, one line each, flushed at once so that a
// reader of a pipe sees each record when it happens. Texts lose their trailing
// spaces, except in the security service's records, which show its arguments
// exactly as received. A text that is not UTF-8 is read as Latin-1 (what a user
// typed, a session text). A record that cannot be written (a full disk, a closed
// pipe) is noted in `watch` (write_error), for the host to report at the end.
// Returns the listener id.
int print_trace(std::FILE* out, TraceWatch& watch);

}  // namespace host
