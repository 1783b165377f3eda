/*
 * Turns rights and rule subjects into short text and reads them back. The readers accept only
 * fixed forms and raise BadInput for anything else, quoting just the start of it.
 */
#include "security/records.h"

#include "security/codecs.h"
#include "security/errors.h"

namespace sec {

std::string Rights::digits() const {
  std::string d;
  for (const bool b : {add, modify, remove, view_only}) d += b ? '1' : '0';
  return d;
}

// The length and character test keeps the four indexes below in range: "1110" gives add, modify
// and remove without view_only, while "111" throws.
Rights Rights::from_digits(const std::string& digits) {
  if (digits.size() != 4 || digits.find_first_not_of("01") != std::string::npos) {
    throw StoreError(Fault::BadInput,
                     "rights are four digits 0 or 1 (add, modify, delete, view only), not \"" +
                         digits.substr(0, 20) + "\"");
  }
  return {digits[0] == '1', digits[1] == '1', digits[2] == '1', digits[3] == '1'};
}

std::string Subject::text() const {
  if (kind == SubjectKind::Everyone) return codec::text(kind);
  return std::string(codec::text(kind)) + ":" + name;
}

Subject Subject::parse(const std::string& text) {
  if (text == "everyone" || text == "*") return everyone();
  // "user:" alone is exactly 5 characters, so an empty name falls through to the throw.
  if (text.rfind("user:", 0) == 0 && text.size() > 5) return user(text.substr(5));
  if (text.rfind("group:", 0) == 0 && text.size() > 6) return group(text.substr(6));
  throw StoreError(Fault::BadInput, "a subject is user:NAME, group:CODE or everyone, not \"" +
                                        text.substr(0, 40) + "\"");
}

}  // namespace sec
