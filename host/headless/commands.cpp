// What each script command does. Every handler reads and checks all its arguments
// first and acts only once nothing is left that could fail.
#include <atomic>
#include <functional>

#include "host/common/session_values.h"
#include "host/headless/arguments.h"
#include "host/headless/scripted_host.h"
#include "interfaces/panel.h"
#include "menu/catalogue.h"
#include "modules/kevo55/kevo55.h"
#include "modules/kevo55/store_session.h"
#include "modules/rundel/rundel.h"
#include "runtime/display.h"
#include "runtime/event.h"
#include "runtime/thread.h"
#include "runtime/trace.h"

namespace host {

namespace {

// The panel controls that commands use without the script naming them; kDropList is only the
// default of `choose`.
constexpr int32_t kTreeList = Ordav::Field::LIST1;
constexpr int32_t kDropList = Ordav::Field::LIST2;
constexpr int32_t kExactBox = Ordav::Field::LOC_EXACT;
constexpr int32_t kFindBox = Ordav::Field::LOC_FIND;

// What the thread that `open` starts runs. START takes a plain function, so the
// entry point and the request travel through these two; the host sets them before
// the START and changes them only after the thread has gone idle.
std::atomic<LoadedModule::TreeAppFn> tree_app_entry{nullptr};
// Set by `session request=N` and not cleared by `open`, so later panels start with the same
// request until the script changes it.
std::atomic<uint8_t> next_request{0};

// The body of the panel's thread. It copies the request into GLOBALREQUEST before entering the
// module's procedure, and emits the record only after that procedure returns, so the response
// reported is the one left at its end.
void run_tree_app() {
  Rundel::GLOBALREQUEST = next_request.load();
  if (const auto tree_app = tree_app_entry.load()) tree_app();
  rt::trace::Record record;
  record["event"] = "returned";
  record["procedure"] = menu::kPanelProcedure;
  record["thread"] = rt::this_thread();
  record["response"] = Rundel::GLOBALRESPONSE;
  rt::trace::emit(record);
}

constexpr rt::Procedure kTreeApp{menu::procedure::OrdavTreeApp, &run_tree_app, nullptr};

}  // namespace

// Looks the name up by its exact spelling and gives nullptr for one that is not in the table. The
// table is static, so the returned pointer stays valid after the call.
const ScriptedHost::CommandInfo* ScriptedHost::find_command(const std::string& name) {
  // The two numbers are the least and the most arguments, and must agree with what the handler
  // indexes: `choose` takes 1 to 2, so cmd_choose uses args[0] without a test but checks the size
  // before args[1]. `on` goes up to 66 to fit a thread, a command and the 64 arguments that
  // `session` may have.
  static const CommandInfo commands[] = {
      {"session", &ScriptedHost::cmd_session, 1, 64, "session NAME=VALUE ..."},
      {"permit", &ScriptedHost::cmd_permit, 2, 2, "permit KEY yes|no"},
      {"controlsecurity", &ScriptedHost::cmd_controlsecurity, 1, 1, "controlsecurity VALUE"},
      {"scc", &ScriptedHost::cmd_scc, 3, 3, "scc CONTROL NOEJEC VER"},
      {"store", &ScriptedHost::cmd_store, 1, 1, "store ADDRESS"},
      {"signin", &ScriptedHost::cmd_signin, 2, 3, "signin USER PASSWORD [APPLICATION]"},
      {"signout", &ScriptedHost::cmd_signout, 0, 0, "signout"},
      {"newpassword", &ScriptedHost::cmd_newpassword, 2, 2, "newpassword PASSWORD PASSWORD"},
      {"newstore", &ScriptedHost::cmd_newstore, 3, 4,
       "newstore ADDRESS USER PASSWORD [APPLICATION]"},
      {"adduser", &ScriptedHost::cmd_adduser, 3, 3, "adduser USER PASSWORD GROUP"},
      {"allow", &ScriptedHost::cmd_allow, 2, 3, "allow SUBJECT PROCEDURE [RIGHTS]"},
      {"storefault", &ScriptedHost::cmd_storefault, 1, 1, "storefault locked|unreachable|off"},
      {"init", &ScriptedHost::cmd_init, 0, 2, "init [errors=host|null] [settings=host|null]"},
      {"kill", &ScriptedHost::cmd_kill, 0, 0, "kill"},
      {"open", &ScriptedHost::cmd_open, 0, 0, "open"},
      {"close", &ScriptedHost::cmd_close, 0, 1, "close [THREAD]"},
      {"select", &ScriptedHost::cmd_select, 1, 1, "select ROW"},
      {"accept", &ScriptedHost::cmd_accept, 0, 1, "accept [ROW]"},
      {"choose", &ScriptedHost::cmd_choose, 1, 2, "choose ROW [CONTROL]"},
      {"check", &ScriptedHost::cmd_check, 2, 2, "check CONTROL on|off"},
      {"find", &ScriptedHost::cmd_find, 0, 1, "find [TEXT]"},
      {"exact", &ScriptedHost::cmd_exact, 1, 1, "exact on|off"},
      {"press", &ScriptedHost::cmd_press, 1, 1, "press CONTROL"},
      {"key", &ScriptedHost::cmd_key, 1, 1, "key Alt+F11|Alt+F12|CODE"},
      {"open-node", &ScriptedHost::cmd_open_node, 1, 1, "open-node ROW"},
      {"close-node", &ScriptedHost::cmd_close_node, 1, 1, "close-node ROW"},
      {"resize", &ScriptedHost::cmd_resize, 2, 2, "resize WIDTH HEIGHT"},
      {"post", &ScriptedHost::cmd_post, 1, 2, "post EVENT [THREAD]"},
      {"qvaria", &ScriptedHost::cmd_qvaria, 2, 2, "qvaria KEYTEXT THREADNO"},
      {"answer", &ScriptedHost::cmd_answer, 1, 1, "answer yes|no|cancel|ok"},
      {"dump", &ScriptedHost::cmd_dump, 0, 1, "dump [THREAD]"},
      {"on", &ScriptedHost::cmd_on, 2, 66, "on THREAD COMMAND [ARGUMENTS]"},
      {"type", &ScriptedHost::cmd_type, 2, 2, "type CONTROL TEXT"},
      {"select-cell", &ScriptedHost::cmd_select_cell, 2, 3, "select-cell CONTROL ROW [COLUMN]"},
      {"edit", &ScriptedHost::cmd_edit, 4, 4, "edit CONTROL ROW COLUMN TEXT"},
      {"palette", &ScriptedHost::cmd_palette, 0, 1, "palette [TEXT]"},
      {"palette-accept", &ScriptedHost::cmd_palette_accept, 0, 1, "palette-accept [N]"},
      {"palette-pin", &ScriptedHost::cmd_palette_pin, 0, 1, "palette-pin [N]"},
  };
  for (const auto& command : commands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// ---- session and security ----

void ScriptedHost::cmd_session(const Words& args) {
  // Every pair is checked before any global changes.
  std::vector<std::function<void()>> changes;
  for (const auto& arg : args) {
    // The split is at the first '=', so a value may contain more of them: `user=a=b` gives the
    // name user and the value a=b.
    const auto equals = arg.text.find('=');
    if (equals == std::string::npos)
      throw ScriptError("session takes NAME=VALUE pairs, not " + quote(arg.text));
    const std::string name = lower(arg.text.substr(0, equals));
    const Word value{arg.text.substr(equals + 1), arg.quoted};
    // `request` is not looked up as a session::Value: it waits in next_request until a panel's
    // thread starts. The limits 0 to 255 are those of its uint8_t, so the cast loses nothing.
    if (name == "request") {
      const auto request = static_cast<uint8_t>(read_number(value, "request", 0, 255));
      changes.push_back([request] { next_request = request; });
      continue;
    }
    const session::Value* known = session::by_script(name);
    if (known == nullptr)
      throw ScriptError("unknown session value " + quote(name) +
                        " (user, application, group, hidetree, boton, version, rights, request)");
    const auto text = session::check(*known, value.text, false);
    if (!text)
      throw ScriptError(name + " " + text.fault().why +
                        (known->width == 0 ? ", not " + quote(value.text) : ""));
    // The change keeps its own copy of the checked text, because `text` is gone when this pass of
    // the loop ends.
    changes.push_back([known, latin1 = *text] { known->store(latin1); });
  }
  // The changes run in the order written, so after `request=1 request=2` the value kept is 2.
  for (const auto& change : changes) change();
}

void ScriptedHost::cmd_permit(const Words& args) {
  // The answer is read before the policy is touched: a word other than yes or no throws and
  // changes nothing.
  const bool allowed = read_choice(args[1], "the answer", {{"yes", 1}, {"no", 0}}) != 0;
  Kevo55::policy::permit(args[0].text, allowed);
}

void ScriptedHost::cmd_controlsecurity(const Words& args) {
  Kevo55::policy::set_control_security(args[0].text);
}

void ScriptedHost::cmd_scc(const Words& args) {
  Kevo55::policy::set_scc(args[0].text, args[1].text, args[2].text);
}

void ScriptedHost::cmd_init(const Words& args) {
  // Both start as the host's own objects, so a plain `init` does the same as `init errors=host
  // settings=host`. With `errors=null` the module gets a null pointer instead.
  cl::ErrorClass* errors = &objects_.errors;
  cl::INIClass* settings = &objects_.settings;
  bool seen_errors = false, seen_settings = false;
  for (const auto& arg : args) {
    const auto equals = arg.text.find('=');
    // Without an '=' substr takes the whole word, and the test below refuses it before equals + 1
    // is used as a position.
    const std::string name = lower(arg.text.substr(0, equals));
    if (equals == std::string::npos || (name != "errors" && name != "settings"))
      throw ScriptError("init takes errors=host|null and settings=host|null, not " +
                        quote(arg.text));
    // Only two names get past the test above, so whatever is not errors is settings. Without the
    // repeat check, the later of two contradicting values would silently win.
    bool& seen = name == "errors" ? seen_errors : seen_settings;
    if (seen) throw ScriptError("init names " + name + " twice");
    seen = true;
    const Word value{arg.text.substr(equals + 1), arg.quoted};
    const bool host = read_choice(value, name, {{"host", 1}, {"null", 0}}) != 0;
    if (name == "errors") {
      errors = host ? &objects_.errors : nullptr;
    } else {
      settings = host ? &objects_.settings : nullptr;
    }
  }
  module_.Init(errors, settings);
}

void ScriptedHost::cmd_kill(const Words&) { module_.Kill(); }

// ---- windows ----

void ScriptedHost::cmd_open(const Words&) {
  // As on the desktop: nothing opens before a sign-in that waits for a new password.
  if (Kevo55::store::active() && Kevo55::store::must_change_password()) {
    // The refusal is a trace record and not a ScriptError, and trees_ gains no thread.
    rt::trace::Record record;
    record["event"] = "open";
    record["answer"] = "refused";
    record["message"] = "the signed-in user must choose a new password first (newpassword)";
    rt::trace::emit(record);
    return;
  }
  // This must come before rt::start, because run_tree_app reads the entry point on the new thread.
  // If it found null there, it would skip the procedure and still report a return.
  tree_app_entry = module_.TreeApp;
  const rt::ThreadNo thread = rt::start(kTreeApp, Ordav::kStartStack);
  // Going on would leave the next commands acting on an older panel, if any.
  if (thread == 0) throw ScriptError("open: the tree window's thread could not be started");
  trees_.push_back(thread);
}

void ScriptedHost::cmd_close(const Words& args) {
  const rt::ThreadNo thread = args.empty() ? tree_thread() : read_thread(args[0]);
  const auto window = window_of(thread);
  // Field 0 is passed where the input concerns the window and not one of its controls, as in
  // cmd_key and cmd_resize.
  require_usable(window, 0);
  send(window, rt::user_input(rt::Input::Kind::Close));
}

// Shows the order the window commands follow: take a snapshot, resolve the arguments against it,
// check that the target can be used, and only then send. A row that is refused therefore sends the
// window no input.
void ScriptedHost::cmd_select(const Words& args) {
  const auto window = window_of(tree_thread());
  const int32_t row = read_shown_row(args[0], window, kTreeList);
  require_usable(window, kTreeList);
  send(window, rt::user_input(rt::Input::Kind::Select, kTreeList, row));
}

void ScriptedHost::cmd_accept(const Words& args) {
  const auto window = window_of(tree_thread());
  // Without a row this is Enter on the tree: whatever row it has selected, none
  // included, is the one accepted.
  const int32_t row = args.empty() ? control(window, kTreeList).selected
                                   : read_shown_row(args[0], window, kTreeList);
  // Needed for both forms: a row taken from the selection has skipped read_shown_row, but the tree
  // itself must still be usable.
  require_usable(window, kTreeList);
  send(window, rt::user_input(rt::Input::Kind::Activate, kTreeList, row));
}

void ScriptedHost::cmd_choose(const Words& args) {
  const auto window = window_of(tree_thread());
  // The control is read before the row, although it comes second in the command, because the row
  // is looked up in that control.
  const int32_t field = args.size() > 1 ? read_field(args[1], window) : kDropList;
  const int32_t row = read_row(args[0], window, field);
  require_usable(window, field);
  send(window, rt::user_input(rt::Input::Kind::Choose, field, row));
}

void ScriptedHost::cmd_check(const Words& args) {
  const auto window = window_of(tree_thread());
  // The control is resolved before set_check is entered, so an unknown control is reported ahead
  // of a bad on or off.
  set_check(window, read_field(args[0], window), args[1], "the check box");
}

// Shared by `check` and `exact`. The new state travels in the input's value, 1 for on and 0 for
// off; `what` serves only to name the argument when the word is neither.
void ScriptedHost::set_check(const rt::WindowSnapshot& window, int32_t field, const Word& word,
                             const char* what) {
  const int32_t value = read_choice(word, what, {{"on", 1}, {"off", 0}});
  require_usable(window, field);
  rt::Input input = rt::user_input(rt::Input::Kind::Check, field);
  input.value = value;
  send(window, input);
}

// `find TEXT` sends two inputs, first the text and then the press. A plain `find` sends only the
// press, which then acts on what the box already holds.
void ScriptedHost::cmd_find(const Words& args) {
  const auto window = window_of(tree_thread());
  // The length is tested before either input goes out; a text that is too long neither changes the
  // box nor starts a search.
  if (!args.empty()) read_text(args[0], "the find text", Ordav::kFindWidth);
  require_usable(window, kFindBox);
  if (!args.empty()) {
    rt::Input typed;
    typed.kind = rt::Input::Kind::Text;
    typed.field = kFindBox;
    typed.text = args[0].text;
    send(window, typed);
  }
  send(window, rt::user_input(rt::Input::Kind::Pressed, kFindBox));
}

void ScriptedHost::cmd_exact(const Words& args) {
  set_check(window_of(tree_thread()), kExactBox, args[0], "exact");
}

// Sends the input that `find` ends with, but to a control the script names: `press` on the find
// box does the same as a plain `find`.
void ScriptedHost::cmd_press(const Words& args) {
  const auto window = window_of(tree_thread());
  const int32_t field = read_field(args[0], window);
  require_usable(window, field);
  send(window, rt::user_input(rt::Input::Kind::Pressed, field));
}

// The two named keys match in either case; anything else must be a number as read_number takes it,
// decimal or hexadecimal. `key Alt+F5` is thus refused as not a whole number.
void ScriptedHost::cmd_key(const Words& args) {
  const auto window = window_of(tree_thread());
  const std::string name = lower(args[0].text);
  int32_t code = 0;
  if (name == "alt+f11") {
    code = rt::key::AltF11;
  } else if (name == "alt+f12") {
    code = rt::key::AltF12;
  } else {
    code = static_cast<int32_t>(read_number(args[0], "KEY", 1, kInt32Max));
  }
  require_usable(window, 0);
  rt::Input input;
  input.kind = rt::Input::Kind::Key;
  input.value = code;
  send(window, input);
}

void ScriptedHost::cmd_open_node(const Words& args) { cmd_node(args, rt::Input::Kind::NodeOpen); }
void ScriptedHost::cmd_close_node(const Words& args) { cmd_node(args, rt::Input::Kind::NodeClose); }

// The body of both node commands, which differ only in `kind`. The row is read as in cmd_select,
// so the two accept the same rows.
void ScriptedHost::cmd_node(const Words& args, rt::Input::Kind kind) {
  const auto window = window_of(tree_thread());
  const int32_t row = read_shown_row(args[0], window, kTreeList);
  require_usable(window, kTreeList);
  send(window, rt::user_input(kind, kTreeList, row));
}

void ScriptedHost::cmd_resize(const Words& args) {
  const auto window = window_of(tree_thread());
  // Both sizes are read before anything is sent: `resize 800 0` fails on HEIGHT, whose least value
  // is 1, and the width is not applied either.
  const auto width = static_cast<int32_t>(read_number(args[0], "WIDTH", 1, 32767));
  const auto height = static_cast<int32_t>(read_number(args[1], "HEIGHT", 1, 32767));
  require_usable(window, 0);
  rt::Input input;
  input.kind = rt::Input::Kind::Resize;
  input.width = width;
  input.height = height;
  send(window, input);
}

// ---- other modules ----

void ScriptedHost::cmd_post(const Words& args) {
  // Event 0 is refused, and the upper limit makes the cast to int32_t lossless.
  const auto event = static_cast<int32_t>(read_number(args[0], "EVENT", 1, kInt32Max));
  // A thread that has ended may still be named: the post is then dropped, as the
  // runtime does for any module.
  const rt::ThreadNo thread = args.size() > 1 ? read_thread(args[1]) : tree_thread();
  // No window is looked up and require_usable is not called, because the event goes to the thread
  // and not to a control.
  rt::post(event, 0, thread);
}

void ScriptedHost::cmd_qvaria(const Words& args) {
  // A NUL-ended text holds one character less than its width.
  constexpr std::size_t kKeyWidth = decltype(GLO::QVARIA_REC::KEYTEXT)::width - 1;
  // Both arguments are read before the queue's lock is taken, so a bad one leaves the shared
  // buffer untouched.
  const std::string& key = read_text(args[0], "KEYTEXT", kKeyWidth);
  const auto thread = static_cast<int32_t>(read_number(args[1], "THREADNO", 0, kInt32Max));
  // The way any module adds an entry: through the shared buffer, under the queue's
  // lock, kept in THREADNO order as the navigation module keeps it.
  auto queue = GLO::QVARIA.access();
  auto& entry = queue->buffer();
  // The buffer may still hold what its last user left. Without this reset, an old value in a field
  // not set below would go into the new entry.
  entry = GLO::QVARIA_REC{};
  entry.KEYTEXT = key;
  entry.PROCTEXT = "";
  entry.THREADNO = thread;
  entry.MARK = 1;
  // The function passed in supplies the sort key. `queue` lives to the end of the method, so
  // filling the buffer and adding the entry happen under one lock.
  queue->add_in_order([](const GLO::QVARIA_REC& r) { return r.THREADNO; });
}

void ScriptedHost::cmd_answer(const Words& args) {
  display_.queue_answer(read_choice(args[0], "the answer",
                                    {{"yes", rt::button::Yes},
                                     {"no", rt::button::No},
                                     {"cancel", rt::button::Cancel},
                                     {"ok", rt::button::Ok}}));
  // Keeps the script line of each queued answer, so both lists must grow together. A wrong word
  // has already thrown in read_choice, before either one changes.
  answer_lines_.push_back(line_);
}

void ScriptedHost::cmd_dump(const Words& args) {
  const rt::ThreadNo thread = args.empty() ? tree_thread() : read_thread(args[0]);
  window_of(thread);  // it must have a window to answer
  // Counted before the event is delivered; taken later, the number could already include the
  // answer and the comparison below would wrongly fail.
  const int before = watch_.dumps_of(thread);
  rt::Event inspect;
  inspect.number = rt::ev::Inspect;
  inspect.from = rt::this_thread();
  rt::deliver(thread, inspect);
  // The window answers on its own thread, so the count means nothing until the threads are idle.
  // Going from 2 dumps to 3 is an answer; still 2 is an error.
  rt::wait_idle();
  if (watch_.dumps_of(thread) == before)
    throw ScriptError("thread " + std::to_string(thread) + " did not answer the dump");
}

}  // namespace host
