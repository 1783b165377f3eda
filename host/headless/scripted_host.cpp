/*
 * Carries a script from text to display input: run reads the lines, run_line splits each into
 * words and calls the matching command through a member pointer, and settle waits for the runtime
 * threads before the next line. The commands lean on the lookups in the second half, which turn
 * words into threads, fields and rows and throw ScriptError when a word names nothing usable. run
 * turns that error into a record and status 2. The display holds the queued answers while
 * answer_lines_ holds their script lines, and the two are matched from the end.
 */
#include "host/headless/scripted_host.h"

#include <cstdio>
#include <limits>

#include "host/common/closing.h"
#include "host/headless/arguments.h"
#include "runtime/display.h"
#include "runtime/event.h"
#include "runtime/fixed_text.h"
#include "runtime/thread.h"
#include "runtime/trace.h"
#include "runtime/tree_rows.h"

namespace host {

// Falls back to the number when the window has no description or the description lacks the field,
// so an error message can always name something.
std::string ScriptedHost::field_name(const rt::WindowSnapshot& window, int32_t field) {
  if (window.description) {
    if (const auto* c = window.description->control(field)) return c->name;
  }
  return "field " + std::to_string(field);
}

HostObjects::HostObjects() {
  errors.label = "host";
  // status is declared before errors, so it exists before its address is handed over and is
  // destroyed after errors; keep the members in that order.
  errors.Init(&status);
  settings.label = "host";
  // Named only: the host never writes it, so no file appears.
  settings.Init("ordav-host.ini", 0, 0);
}

ScriptedHost::ScriptedHost(LoadedModule& module, rt::HeadlessDisplay& display, TraceWatch& watch,
                           HostObjects& objects)
    : module_(module), display_(display), watch_(watch), objects_(objects) {}

int ScriptedHost::run(std::istream& script) {
  std::string text;
  line_ = 0;
  // Takes the line as a parameter because an unused answer is reported at the line that gave it,
  // not at line_, which by then is the last line of the script.
  const auto report = [](int line, const ScriptError& error) {
    rt::trace::Record record;
    record["event"] = "error";
    record["line"] = line;
    record["message"] = error.what();
    rt::trace::emit(record);
    return 2;
  };
  while (std::getline(script, text)) {
    ++line_;
    // getline strips only the newline, so a script with CRLF endings would otherwise leave a
    // carriage return on each line.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    try {
      run_line(text);
    } catch (const ScriptError& error) {
      return report(line_, error);
    }
    // Records that cannot be written are lost: going on would only lose more.
    if (watch_.write_error() != 0) return 2;
  }
  try {
    check_answers_used();
  } catch (const ScriptError& error) {
    const std::size_t unused = display_.pending_answers();
    // The index stays in range because check_answers_used throws only when the unused count lies
    // between 1 and the size of answer_lines_.
    return report(answer_lines_[answer_lines_.size() - unused], error);
  }
  return 0;
}

void ScriptedHost::check_answers_used() {
  const std::size_t unused = display_.pending_answers();
  // A count above the size would wrap the unsigned subtraction below and index far outside the
  // vector.
  if (unused == 0 || unused > answer_lines_.size()) return;
  const int first = answer_lines_[answer_lines_.size() - unused];
  if (unused == 1)
    throw ScriptError("the answer on line " + std::to_string(first) +
                      " was never used: no message box asked for it");
  throw ScriptError(std::to_string(unused) + " answers were never used, the first on line " +
                    std::to_string(first) + ": no message box asked for them");
}

void ScriptedHost::run_line(std::string_view text) {
  const Words words = split_words(text);
  if (words.empty()) return;
  const CommandInfo* command = find_command(lower(words.front().text));
  if (!command) throw ScriptError("unknown command " + quote(words.front().text));
  const Words args(words.begin() + 1, words.end());
  if (args.size() < command->least || args.size() > command->most)
    throw ScriptError(std::string(command->name) + " takes: " + command->usage);
  (this->*command->run)(args);
  // Reached only when the command did not throw; a line without words returns earlier and does not
  // settle.
  settle();
}

void ScriptedHost::settle() {
  // Must come before the queue is emptied, since a thread still working could post more events
  // afterwards.
  rt::wait_idle();
  // Notifications to the host's thread are already in the trace; nobody else reads
  // them, so they are dropped here rather than left to pile up.
  while (rt::poll_event()) {
  }
  const auto unanswered = display_.take_unanswered();
  if (!unanswered.empty())
    throw ScriptError("a message box " + quote(rt::clip(unanswered.front().caption)) +
                      " was shown with no answer queued");
}

void ScriptedHost::close_everything() {
  // One window at a time, oldest first, each closed and settled before the next, so
  // that the last records come in the same order on every run. Closing one window
  // may open or close others (a procedure ending, say); go round until none is
  // left, but not for ever.
  Closing closing;
  closing.ask = [this] {
    for (const auto& window : display_.open_windows()) {
      if (!display_.latest(window.window)) continue;  // closed along with another
      rt::Input input;
      input.kind = rt::Input::Kind::Close;
      input.window = window.window;
      rt::send_input(input);
      rt::wait_idle();
      while (rt::poll_event()) {
      }
      // Taken and ignored: unlike in settle, a box left without an answer does not stop the
      // closing.
      display_.take_unanswered();
    }
  };
  closing.done = [this] { return display_.open_windows().empty(); };
  closing.most_rounds = 8;
  // The host:: is needed, because the bare name would find this member function instead of the
  // shared one.
  if (!host::close_everything(closing)) {
    rt::trace::Record record;
    record["event"] = "error";
    record["line"] = 0;
    record["message"] = "windows stay open after being closed; giving up";
    rt::trace::emit(record);
    // std::_Exit runs no destructors or exit handlers and need not flush streams, so the error
    // record could be lost without this.
    std::fflush(stdout);
    std::_Exit(2);
  }
}

// ---- finding windows, controls and rows ----

rt::ThreadNo ScriptedHost::tree_thread() const {
  // Wins even if that thread has no window; window_of then reports it.
  if (target_) return *target_;
  // Newest first, passing over closed windows: with threads 2, 5 and 7 opened and 7 closed, the
  // answer is 5.
  for (auto it = trees_.rbegin(); it != trees_.rend(); ++it) {
    if (display_.window_of(*it)) return *it;
  }
  throw ScriptError("no tree window is open");
}

// Returns a copy of the state at the time of the call; take a new one to see what later input
// changed.
rt::WindowSnapshot ScriptedHost::window_of(rt::ThreadNo thread) const {
  auto window = display_.window_of(thread);
  if (!window) throw ScriptError("thread " + std::to_string(thread) + " has no open window");
  return *window;
}

rt::ThreadNo ScriptedHost::read_thread(const Word& word) const {
  // The highest number ever started, so a thread that has already ended still passes here and
  // fails only when its window is wanted.
  const auto highest = watch_.highest_thread();
  const auto thread = static_cast<rt::ThreadNo>(read_number(word, "THREAD", 1, kInt32Max));
  if (thread > highest)
    throw ScriptError("thread " + std::to_string(thread) + " was never started (the last is " +
                      std::to_string(highest) + ")");
  return thread;
}

// The reference points into the window passed in, so that snapshot must outlive it; do not pass a
// temporary and keep the result.
const rt::ControlState& ScriptedHost::control(const rt::WindowSnapshot& window, int32_t field) {
  for (const auto& c : window.controls) {
    if (c.field == field) return c;
  }
  throw ScriptError("the window of thread " + std::to_string(window.thread) + " has no " +
                    field_name(window, field));
}

void ScriptedHost::require_usable(const rt::WindowSnapshot& window, int32_t field) {
  if (window.hidden)
    throw ScriptError("the window of thread " + std::to_string(window.thread) +
                      " is hidden; the user cannot reach it");
  // Field 0 stands for the window alone, so no control is looked up.
  if (field == 0) return;
  const auto& c = control(window, field);
  if (c.hidden) throw ScriptError(field_name(window, field) + " is hidden");
  if (c.disabled) throw ScriptError(field_name(window, field) + " is disabled");
}

int32_t ScriptedHost::read_row(const Word& word, const rt::WindowSnapshot& window, int32_t field) {
  const auto rows = static_cast<int64_t>(control(window, field).rows.size());
  // Read with the widest limits so that a number such as 0 or 12 reaches the check below, whose
  // message gives the actual row count. An empty list refuses every row.
  const auto row = read_number(word, "ROW", std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max());
  if (row < 1 || row > rows)
    throw ScriptError("ROW " + excerpt(word.text) + " is out of range: " +
                      field_name(window, field) + " has " + std::to_string(rows) + " rows");
  return static_cast<int32_t>(row);
}

int32_t ScriptedHost::read_shown_row(const Word& word, const rt::WindowSnapshot& window,
                                     int32_t field) {
  const int32_t row = read_row(word, window, field);
  // A row inside a closed node is not on the screen: the user can neither click it
  // nor reach it with the arrow keys.
  const auto& rows = control(window, field).rows;
  rt::ShownRows walk;
  bool shown = true;
  // The walk carries state from row to row, so it must be fed from the first row in order; for row
  // 4 it takes rows[0] to rows[3] and the last result is the one kept.
  for (int32_t i = 1; i <= row; ++i) shown = walk.next(rows[static_cast<std::size_t>(i - 1)].level);
  if (!shown)
    throw ScriptError("row " + std::to_string(row) + " of " + field_name(window, field) +
                      " lies inside a closed node; the user cannot reach it");
  return row;
}

int32_t ScriptedHost::read_field(const Word& word, const rt::WindowSnapshot& window) {
  // The first character alone decides: "12" is a field number, while "-1" or an empty word is
  // looked up as a name.
  const bool numeric = !word.text.empty() && word.text.front() >= '0' && word.text.front() <= '9';
  if (numeric) {
    const auto field = static_cast<int32_t>(read_number(word, "CONTROL", 1, kInt32Max));
    control(window, field);  // it must exist
    return field;
  }
  const std::string wanted = lower(word.text);
  if (window.description) {
    for (const auto& c : window.description->controls) {
      // Names match whatever their case, and the first match in the description wins. Unlike the
      // numeric branch, this does not check that the snapshot holds the control.
      if (lower(c.name) == wanted) return c.field;
    }
  }
  throw ScriptError("the window of thread " + std::to_string(window.thread) + " has no control " +
                    quote(word.text));
}

// Overwrites the window in its own copy of the input and does not wait for the effect; run_line
// settles once the command returns.
void ScriptedHost::send(const rt::WindowSnapshot& window, rt::Input input) {
  input.window = window.window;
  rt::send_input(input);
}

}  // namespace host
