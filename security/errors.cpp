/*
 * Gives each fault its short name and sorts faults into those that condemn the whole store and
 * those that concern one request.
 */
#include "security/errors.h"

namespace sec {

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::Missing:
      return "missing";
    case Fault::Unreadable:
      return "unreadable";
    case Fault::Corrupt:
      return "corrupt";
    case Fault::NewerSchema:
      return "newer schema";
    case Fault::Locked:
      return "locked";
    case Fault::Unreachable:
      return "unreachable";
    case Fault::LoginRefused:
      return "login refused";
    case Fault::BadInput:
      return "bad input";
    case Fault::NotFound:
      return "not found";
    case Fault::Conflict:
      return "conflict";
    case Fault::NotPermitted:
      return "not permitted";
    case Fault::SessionEnded:
      return "session ended";
    case Fault::Internal:
      return "internal";
  }
  // Reached only by a value outside the enumeration, such as a bad cast.
  return "internal";
}

bool store_is_unusable(Fault fault) {
  switch (fault) {
    case Fault::BadInput:
    case Fault::NotFound:
    case Fault::Conflict:
    case Fault::NotPermitted:
    case Fault::SessionEnded:
      return false;
    // A fault not listed above counts as unusable, so a newly added one makes the service refuse
    // until it is placed among the request faults.
    default:
      return true;
  }
}

}  // namespace sec
