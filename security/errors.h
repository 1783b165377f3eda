// What can go wrong with the security store, in words a person can act on.
//
// Every failure of the store library is a StoreError: a kind the caller can act on
// (refuse everything, tell the user, exit non-zero) and one line that names the store
// (never with a password in it) and the reason. Nothing the library does is left half
// done when one is thrown: every write is one transaction.
#pragma once

#include <stdexcept>
#include <string>

namespace sec {

enum class Fault {
  Missing,       // no store at that address (and none was to be created)
  Unreadable,    // the file or folder cannot be opened or read
  Corrupt,       // not a store, or damaged
  NewerSchema,   // written by a newer program; the message names both versions
  Locked,        // another writer held the store past the busy timeout
  Unreachable,   // the database server did not answer, or the connection broke
  LoginRefused,  // the database server answered and refused the login
  BadInput,      // a name too long, a control character, a password too short...
  NotFound,      // no such user, group, application or rule
  Conflict,      // it exists already, or is still in use
  NotPermitted,  // the signed-in session (or no session) may not do that
  SessionEnded,  // the store ended the session (its user disabled, the password changed...)
  Internal,      // anything else the database reported
};

// A short English word for the kind, for messages and audit records ("locked").
const char* fault_name(Fault fault);

class StoreError : public std::runtime_error {
 public:
  StoreError(Fault fault, const std::string& message)
      : std::runtime_error(message), fault_(fault) {}
  Fault fault() const { return fault_; }

 private:
  Fault fault_;
};

// True for the faults that make the whole store untrustworthy (as opposed to a bad
// request): the service refuses everything while one of these stands.
bool store_is_unusable(Fault fault);

}  // namespace sec
