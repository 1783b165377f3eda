// How a library says that something failed across its boundary: a Result is either
// the value asked for or a Fault that says what failed and why; a Partial is what a
// work of several steps finished, with the Fault that stopped it. Inside a library
// other ways may serve (the security store throws StoreError, which its callers turn
// into a Fault where they hand the failure on).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

struct Fault {
  std::string what;  // what failed: "cannot load the module /x/libordav.so"
  std::string why;   // why: the system's or the library's own words; may be empty

  // One line for a person or a log: "what: why", or whichever of the two there is.
  std::string text() const {
    if (what.empty()) return why;
    if (why.empty()) return what;
    return what + ": " + why;
  }
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: the point
  Result(Fault fault) : state_(std::in_place_index<1>, std::move(fault)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Only when !ok().
  const Fault& fault() const { return std::get<1>(state_); }

 private:
  std::variant<T, Fault> state_;
};

// Done, or a Fault.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Fault fault) : fault_(std::move(fault)) {}  // NOLINT: a Fault is a failed Result

  bool ok() const { return !fault_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when !ok().
  const Fault& fault() const { return *fault_; }

 private:
  std::optional<Fault> fault_;
};

// The successful Result<void>.
inline Result<void> Done() { return {}; }

// Work of several steps that keeps what it finished when a later step fails: what
// was done so far, and the fault that stopped the rest, if one did. The caller
// reports both (a tour's pictures saved before the disk filled up).
template <class T>
struct Partial {
  T done{};
  std::optional<Fault> stopped;  // none: every step was done

  bool ok() const { return !stopped.has_value(); }
  explicit operator bool() const { return ok(); }
  // Ends the work here: `fault` says which step failed and why.
  Partial& stop(Fault fault) {
    stopped = std::move(fault);
    return *this;
  }
};

}  // namespace base
