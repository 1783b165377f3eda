// The user's commands for any window, not only the panel: typing into an entry or a
// password entry, moving through a table and editing its cells, and `on`, which
// points a user command at the window of another thread (a procedure the panel
// started). A password typed here reaches the window and nothing else: the window's
// snapshots and dumps tell only its length.
#include <algorithm>
#include <set>

#include "host/headless/arguments.h"
#include "host/headless/scripted_host.h"
#include "runtime/event.h"

namespace host {

namespace {

// Longer than any entry of ours holds; the runtime cuts what its binding cannot keep.
constexpr std::size_t kLongestTyping = 4096;

const rt::ControlDescription& described(const rt::WindowSnapshot& window, int32_t field) {
  const rt::ControlDescription* c =
      window.description ? window.description->control(field) : nullptr;
  if (c == nullptr) throw ScriptError("the window has no field " + std::to_string(field));
  return *c;
}

std::string quoted_list(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += (all.empty() ? "" : ", ") + quote(t);
  return all;
}

int32_t read_column(const Word& word, std::size_t columns) {
  return static_cast<int32_t>(read_number(word, "COLUMN", 1, static_cast<int64_t>(columns)));
}

}  // namespace

ScriptedHost::AimedField ScriptedHost::aim(const Word& word) const {
  rt::WindowSnapshot window = window_of(tree_thread());
  const int32_t field = read_field(word, window);
  const rt::ControlDescription& d = described(window, field);
  return {std::move(window), field, d};
}

void ScriptedHost::cmd_on(const Words& args) {
  // The commands that act on the window in front; the rest name their thread
  // themselves or have nothing to do with a window.
  static const std::set<std::string> kWindowCommands = {
      "select", "accept",    "choose",     "check", "find", "exact",       "press", "key", "resize",
      "dump",   "open-node", "close-node", "close", "type", "select-cell", "edit",  "post"};
  const rt::ThreadNo thread = read_thread(args[0]);
  window_of(thread);  // it must have a window to act on
  const std::string name = lower(args[1].text);
  const CommandInfo* command = find_command(name);
  if (command == nullptr) throw ScriptError("unknown command " + quote(args[1].text));
  if (kWindowCommands.count(name) == 0)
    throw ScriptError(name + " does not act on a window; on takes a user command");
  const Words inner(args.begin() + 2, args.end());
  if (inner.size() < command->least || inner.size() > command->most)
    throw ScriptError(std::string(command->name) + " takes: " + command->usage);
  target_ = thread;
  try {
    (this->*command->run)(inner);
  } catch (...) {
    target_.reset();
    throw;
  }
  target_.reset();
}

void ScriptedHost::cmd_type(const Words& args) {
  const auto [window, field, d] = aim(args[0]);
  if (d.kind != rt::ControlKind::Entry && d.kind != rt::ControlKind::Password)
    throw ScriptError(d.name + " is not a text entry");
  const std::string& text = read_text(args[1], "the text", kLongestTyping);
  require_usable(window, field);
  // A live entry reports the text as it stands after the typing; any other entry
  // hands it over when the user leaves it, which raises no event.
  rt::Input typed = rt::user_input(d.live ? rt::Input::Kind::Typed : rt::Input::Kind::Text, field);
  typed.text = text;
  send(window, typed);
}

void ScriptedHost::cmd_select_cell(const Words& args) {
  const auto [window, field, d] = aim(args[0]);
  const int32_t row = read_row(args[1], window, field);
  if (d.kind == rt::ControlKind::List) {
    if (args.size() > 2) throw ScriptError(d.name + " is a list: it has no columns to choose");
    require_usable(window, field);
    send(window, rt::user_input(rt::Input::Kind::Select, field, row));
    return;
  }
  if (d.kind != rt::ControlKind::Table)
    throw ScriptError(d.name + " is neither a list nor a table");
  const std::size_t columns = rt::columns_of(d, control(window, field)).size();
  const int32_t column = args.size() > 2 ? read_column(args[2], columns) : 1;
  require_usable(window, field);
  rt::Input moved = rt::user_input(rt::Input::Kind::SelectCell, field, row);
  moved.value = column;
  send(window, moved);
}

void ScriptedHost::cmd_edit(const Words& args) {
  const auto [window, field, d] = aim(args[0]);
  if (d.kind != rt::ControlKind::Table) throw ScriptError(d.name + " is not a table");
  const int32_t row = read_row(args[1], window, field);
  const std::vector<rt::TableColumn>& columns = rt::columns_of(d, control(window, field));
  const int32_t column = read_column(args[2], columns.size());
  const rt::TableColumn& edited_column = columns[static_cast<std::size_t>(column - 1)];
  if (!edited_column.editable)
    throw ScriptError("column " + std::to_string(column) + " of " + d.name + " cannot be edited");
  const std::string& text = read_text(args[3], "the text", kLongestTyping);
  // A column of choices offers a list: a person can only pick what is in it.
  if (!edited_column.choices.empty() &&
      std::find(edited_column.choices.begin(), edited_column.choices.end(), text) ==
          edited_column.choices.end())
    throw ScriptError("column " + std::to_string(column) + " of " + d.name + " takes one of " +
                      quoted_list(edited_column.choices));
  require_usable(window, field);
  rt::Input edited = rt::user_input(rt::Input::Kind::EditCell, field, row);
  edited.value = column;
  edited.text = text;
  send(window, edited);
}

}  // namespace host
