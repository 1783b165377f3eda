#include "classlib/error_class.h"

#include <algorithm>
#include <utility>

#include "runtime/trace.h"

namespace cl {

void ErrorClass::Init(ErrorStatusClass* status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

// One reporter serves every thread, and each window names itself on its own
// thread. Keeping the thread beside each name lets a thread withdraw only what it
// set, so two windows opened and closed on different threads in any interleaving
// never take each other's names away.
void ErrorClass::SetProcedureName(const std::string& name) {
  std::lock_guard lock(mutex_);
  procedures_.push_back({std::this_thread::get_id(), name});
}

void ErrorClass::RemoveProcedureName() {
  std::lock_guard lock(mutex_);
  const auto self = std::this_thread::get_id();
  const auto last = std::find_if(procedures_.rbegin(), procedures_.rend(),
                                 [&](const NamedProcedure& p) { return p.thread == self; });
  if (last != procedures_.rend()) procedures_.erase(std::next(last).base());
}

std::string ErrorClass::procedure_name() const {
  std::lock_guard lock(mutex_);
  return current_name_locked();
}

// The calling thread's own name first; a thread that named nothing (a procedure
// started from a window, say) reports under the name set most recently anywhere,
// which is the procedure the user last opened.
std::string ErrorClass::current_name_locked() const {
  const auto self = std::this_thread::get_id();
  const auto own = std::find_if(procedures_.rbegin(), procedures_.rend(),
                                [&](const NamedProcedure& p) { return p.thread == self; });
  if (own != procedures_.rend()) return own->name;
  return procedures_.empty() ? std::string{} : procedures_.back().name;
}

void ErrorClass::Throw(int32_t code, const std::string& message) {
  std::string procedure;
  {
    std::lock_guard lock(mutex_);
    last_message_ = message;
    if (status_ != nullptr) status_->set(code, message);
    procedure = current_name_locked();
  }
  // Emitted outside our lock: trace listeners run under the trace's own lock, and
  // holding both would order them against any listener that asks us something.
  if (rt::trace::enabled()) {
    rt::trace::Record record;
    record["event"] = "error-report";
    record["procedure"] = procedure;
    record["code"] = code;
    record["message"] = message;
    rt::trace::emit(record);
  }
}

std::string ErrorClass::last_message() const {
  std::lock_guard lock(mutex_);
  return last_message_;
}

}  // namespace cl
