// The application's error reporter and the per-thread error status it keeps.
//
// ErrorClass remembers the procedure in force so that what it reports names where it
// happened; a window sets it while it runs and withdraws it when it closes. Messages
// are kept (last_message) and go to the trace; nothing here shows a window.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cl {

class ErrorStatusClass {
 public:
  int32_t code = 0;
  std::string message;
  void set(int32_t new_code, std::string new_message) {
    code = new_code;
    message = std::move(new_message);
  }
  void clear() { set(0, {}); }
};

class ErrorClass {
 public:
  ErrorClass() = default;
  virtual ~ErrorClass() = default;

  void Init(ErrorStatusClass* status);
  ErrorStatusClass* status() const { return status_; }

  // The current procedure: set names it; withdraw removes the name the calling
  // thread set last, so that nested windows on one thread give the outer name back.
  // Withdrawing with nothing set is harmless. procedure_name() is the calling
  // thread's name, or the name set last by any thread when it has none.
  void SetProcedureName(const std::string& name);
  void RemoveProcedureName();
  std::string procedure_name() const;

  // Reports an error: kept as the last message and in the status, and traced.
  virtual void Throw(int32_t code, const std::string& message);
  std::string last_message() const;

  // A label for the trace: "host" for the host's reporter, "module" for the module's.
  std::string label = "module";

 private:
  struct NamedProcedure {
    std::thread::id thread;
    std::string name;
  };
  std::string current_name_locked() const;

  ErrorStatusClass* status_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<NamedProcedure> procedures_;
  std::string last_message_;
};

}  // namespace cl
