// The scripted host: runs a script of commands against the navigation panel on the
// headless display, as the application and its user would.
//
// The calling thread is the application's first thread (1). Every command is read
// and checked whole before anything is done, then carried out through the same
// paths the desktop uses (display input, posts, the module's entry points, the
// session globals), and then the host waits until every runtime thread is idle, so
// each command's output is complete and in a fixed order before the next one runs.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "classlib/error_class.h"
#include "classlib/ini_class.h"
#include "display/headless/headless_display.h"
#include "host/common/module_loader.h"
#include "host/common/palette_catalogue.h"
#include "host/common/trace_output.h"
#include "host/headless/tokenizer.h"
#include "runtime/window.h"

namespace host {

// The host's own error reporter and settings object, handed to Init on request.
struct HostObjects {
  HostObjects();
  cl::ErrorStatusClass status;
  cl::ErrorClass errors;
  cl::INIClass settings;
};

class ScriptedHost {
 public:
  ScriptedHost(LoadedModule& module, rt::HeadlessDisplay& display, TraceWatch& watch,
               HostObjects& objects);

  // Runs the script line by line. The first bad command is reported as an "error"
  // record and ends the run. Returns the exit status: 0, or 2 after an error.
  int run(std::istream& script);

  // Runs one line of a script; throws ScriptError.
  void run_line(std::string_view text);

  // Closes every window still open and waits for every started thread to end.
  void close_everything();
  // Writes the store session's pending audit entries and lets the store go
  // (store_commands.cpp).
  void leave_store();

 private:
  using Words = std::vector<Word>;

  // Waits for every runtime thread to go idle, empties thread 1's queue and fails
  // when a message box found no answer waiting.
  void settle();
  // At the end of the script: fails when an answer is still waiting for a box, since
  // it would otherwise answer whatever box came next.
  void check_answers_used();

  // The thread whose window the user commands act on: the one `on` names while it
  // runs its command, else the tree window opened last that is still open.
  rt::ThreadNo tree_thread() const;
  rt::WindowSnapshot window_of(rt::ThreadNo thread) const;
  rt::ThreadNo read_thread(const Word& word) const;
  // A control the user can reach: the window shown, the control neither hidden nor
  // disabled.
  static void require_usable(const rt::WindowSnapshot& window, int32_t field);
  static std::string field_name(const rt::WindowSnapshot& window, int32_t field);
  static const rt::ControlState& control(const rt::WindowSnapshot& window, int32_t field);
  static int32_t read_row(const Word& word, const rt::WindowSnapshot& window, int32_t field);
  // As read_row, and the row must be shown (no closed node above it).
  static int32_t read_shown_row(const Word& word, const rt::WindowSnapshot& window, int32_t field);
  static int32_t read_field(const Word& word, const rt::WindowSnapshot& window);
  // The field `word` names in the window in front, with what the window's description
  // says of it (the snapshot shares the description, so `description` lives as long).
  struct AimedField {
    rt::WindowSnapshot window;
    int32_t field;
    const rt::ControlDescription& description;
  };
  AimedField aim(const Word& word) const;
  void send(const rt::WindowSnapshot& window, rt::Input input);
  // Sets a check box on or off, as `word` says ("on", "off"); `what` names it in errors.
  void set_check(const rt::WindowSnapshot& window, int32_t field, const Word& word,
                 const char* what);

  void cmd_session(const Words& args);
  void cmd_permit(const Words& args);
  void cmd_controlsecurity(const Words& args);
  void cmd_scc(const Words& args);
  void cmd_init(const Words& args);
  void cmd_kill(const Words& args);
  void cmd_open(const Words& args);
  void cmd_close(const Words& args);
  void cmd_select(const Words& args);
  void cmd_accept(const Words& args);
  void cmd_choose(const Words& args);
  void cmd_check(const Words& args);
  void cmd_find(const Words& args);
  void cmd_exact(const Words& args);
  void cmd_press(const Words& args);
  void cmd_key(const Words& args);
  void cmd_open_node(const Words& args);
  void cmd_close_node(const Words& args);
  void cmd_node(const Words& args, rt::Input::Kind kind);
  void cmd_resize(const Words& args);
  void cmd_post(const Words& args);
  void cmd_qvaria(const Words& args);
  void cmd_answer(const Words& args);
  void cmd_dump(const Words& args);
  // window_commands.cpp: any window's entries and tables, and `on`
  void cmd_on(const Words& args);
  void cmd_type(const Words& args);
  void cmd_select_cell(const Words& args);
  void cmd_edit(const Words& args);
  // palette_commands.cpp
  void cmd_palette(const Words& args);
  void cmd_palette_accept(const Words& args);
  void cmd_palette_pin(const Words& args);
  void show_palette();
  const PaletteEntry& palette_row(const Words& args);
  // store_commands.cpp
  void cmd_store(const Words& args);
  void cmd_signin(const Words& args);
  void cmd_signout(const Words& args);
  void cmd_newpassword(const Words& args);
  void cmd_newstore(const Words& args);
  void cmd_adduser(const Words& args);
  void cmd_allow(const Words& args);
  void cmd_storefault(const Words& args);

  struct CommandInfo {
    const char* name;
    void (ScriptedHost::*run)(const Words&);
    std::size_t least, most;  // how many arguments it takes
    const char* usage;
  };
  // The command of that name (lower case), or null.
  static const CommandInfo* find_command(const std::string& name);

  LoadedModule& module_;
  rt::HeadlessDisplay& display_;
  TraceWatch& watch_;
  HostObjects& objects_;
  std::vector<rt::ThreadNo> trees_;          // threads that `open` started, in order
  std::optional<rt::ThreadNo> target_;       // the thread `on` named, while its command runs
  int line_ = 0;                             // the script line being run
  std::vector<int> answer_lines_;            // where each `answer` was given, in order
  PaletteCatalogue palette_;                 // the options of the panel the palette was over
  PaletteCatalogue palette_refused_;         // those the user may not run, where shown
  std::vector<PaletteEntry> palette_shown_;  // the rows `palette` listed last
  std::string palette_query_;                // what was typed into it
  rt::ThreadNo palette_thread_ = 0;          // that panel's thread
};

}  // namespace host
