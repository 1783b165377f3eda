// What the navigation panel asks the security service when it opens, and the rows
// it shows: the tool's picture of the panel, so `explain USER` can show a user's
// panel row by row without the tool linking the panel itself. A test holds this
// table against the panel's own catalogue and questions, so a change there that is
// not made here fails the build's tests.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace admin::panel {

// The panel's own procedure: refused, there is no panel at all.
inline constexpr std::string_view kProcedure = "Ordav:TreeApp";

// Asked when the user presses Alt+F12 to define the panel's control security.
inline constexpr std::string_view kDefineSecurity = "Kevo045";

// Started by the panel's first button ("Definidos por Usuario") without a question.
inline constexpr std::string_view kUserDefined = "Dulvo:BrwBAT";

struct Row {
  std::string_view text;
  int level;              // depth in the tree; a branch row is negative when it is closed
  std::string_view key;   // the procedure key, as the panel stores it (upper case)
  bool asked;             // shown only when the user may run `key`
  std::string_view gate;  // asked once before the branch: refused, none of its rows
};

// The rows in display order, as they are before security leaves any out.
std::span<const Row> Rows();

// Does the row start a procedure of the application, which asks about itself as it
// starts (group rows start nothing; "Zefra:Frame" brings another application's frame
// forward)?
bool StartsProcedure(const Row& row);

// Does a rule's pattern (a key, a prefix ending in "*", or "*") match a key that the
// panel has or a procedure it starts or asks about?
bool KnownPattern(std::string_view pattern);

// The controls that carry control security, in the order the panel asks about them.
std::span<const std::string_view> SecuredControls();

// What opening the panel comes to for a user whose answers `may_run` gives: the
// questions in the order the panel asks them, each with its answer, and the rows it
// shows. When the panel's own procedure is refused, that is the only question.
struct Question {
  std::string_view key;
  bool allowed;
};
struct Opening {
  bool opens = false;
  std::vector<Question> asked;
  std::vector<const Row*> shown;
};
Opening Open(const std::function<bool(std::string_view key)>& may_run);

}  // namespace admin::panel
