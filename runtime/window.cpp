/*
 * Holds the state of a window and turns what reaches its thread's queue into events for the
 * program. A window's numbers (position, size, hidden, selected row) live in one sorted property
 * list, while texts, flags and lists stay in variables the program binds. next_event() takes
 * events from the queue, lets apply_input() write user input into those variables first, and
 * returns only when there is something to handle. In the other direction, snapshot() gathers
 * everything into one value for the display. A process-wide table under a mutex tells other
 * threads which windows are open; the rest belongs to the owning thread and has no lock.
 */
#include "runtime/window.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/display.h"
#include "runtime/internal.h"
#include "runtime/mutex.h"
#include "runtime/trace.h"
#include "runtime/tree_rows.h"

namespace rt {

namespace {

// Open windows: who owns each, and per thread the order they opened in, so the
// thread's current window (the newest still open) and send_input()'s routing can be
// found from any thread.
struct WindowTable {
  Mutex mutex;
  std::map<int32_t, ThreadNo> owners ORDAV_GUARDED_BY(mutex);
  std::map<ThreadNo, std::vector<int32_t>> opened ORDAV_GUARDED_BY(mutex);
};

// Allocated once and never deleted, so a window closed while the process exits still finds the
// table.
WindowTable& table() {
  static auto* t = new WindowTable;
  return *t;
}

// Numbers start at 1, which leaves 0 free for current_window() to say that a thread has no open
// window.
std::atomic<int32_t> next_window_id{1};

// The calling thread's open windows, oldest first. Only their owner reads them.
thread_local std::vector<Window*> own_windows;

void table_open(int32_t window, ThreadNo thread) {
  WindowTable& t = table();
  Lock lock(t.mutex);
  t.owners[window] = thread;
  t.opened[thread].push_back(window);
}

// Windows may close in any order. With 3 and 5 open, closing 3 leaves 5 current; closing 5 makes 3
// current again. A thread's entry goes with its last window, and closing an unknown window changes
// nothing.
void table_close(int32_t window, ThreadNo thread) {
  WindowTable& t = table();
  Lock lock(t.mutex);
  t.owners.erase(window);
  auto it = t.opened.find(thread);
  if (it == t.opened.end()) return;
  std::erase(it->second, window);
  if (it->second.empty()) t.opened.erase(it);
}

// Tells threads apart, also those the runtime did not start: the address of a
// thread-local is unique among the threads alive.
thread_local const char thread_marker = 0;
const void* thread_mark() { return &thread_marker; }

#if !defined(NDEBUG) || defined(ORDAV_THREAD_CHECKS)
constexpr bool kCheckOwner = true;
#else
constexpr bool kCheckOwner = false;
#endif

bool is_list(ControlKind kind) {
  return kind == ControlKind::List || kind == ControlKind::DropList || kind == ControlKind::Table;
}

// The longest start of `text` of at most `limit` bytes that does not end inside a
// UTF-8 character.
std::size_t utf8_cut(const std::string& text, std::size_t limit) {
  // Steps back while the first byte left out is a continuation byte (10xxxxxx). For "aé", bytes 61
  // C3 A9, and limit 2, the byte at 2 is A9, so n drops to 1; the byte there is C3, a lead byte,
  // and the result is "a".
  if (text.size() <= limit) return text.size();
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Counts the bytes that begin a character and passes over continuation bytes: "aé" is three bytes
// and gives 2.
int32_t utf8_characters(const std::string& text) {
  int32_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The order of a window's numbered properties: by field, then by property.
constexpr auto prop_before = [](const auto& a, const auto& b) {
  return a.field != b.field ? a.field < b.field : a.property < b.property;
};
// The order of prop_before, applied to a bare (field, property) key. The two must agree, or the
// binary searches in prop() and set_prop() miss entries that are there.
constexpr auto prop_below_key = [](const auto& p, std::pair<int32_t, int32_t> key) {
  return p.field != key.first ? p.field < key.first : p.property < key.second;
};

// One text line of the window's font is eight vertical dialog units, so a list no
// taller than that shows a single row: the row selected in it is its first row shown.
constexpr int32_t kOneRowHeight = 8;

// A user can only act on a control that exists, is shown and is enabled, and whose
// sheet or tab is shown and enabled too. Input that claims otherwise (a stale click,
// a script naming a secured control) is not applied.
bool accepts_input(const Window& w, int32_t field) {
  const WindowDescription& d = w.description();
  // Climbs from the control through its parents until it reaches 0, the window itself. For button
  // 5 on tab 4 it checks 5, then 4, then stops. A chain cannot be longer than the number of
  // controls, so the bound on depth ends a loop of parents, and such a control is refused because
  // field is still not 0.
  for (int depth = 0; field != 0 && depth <= static_cast<int>(d.controls.size()); ++depth) {
    const ControlDescription* c = d.control(field);
    if (c == nullptr) return false;
    if (w.prop(field, prop::Hide) != 0 || w.prop(field, prop::Disable) != 0) return false;
    field = c->parent;
  }
  return field == 0;
}

Event event_for(int32_t number, int32_t field, const Input& input) {
  Event e;
  e.number = number;
  e.field = field;
  e.input = input;
  return e;
}

}  // namespace

namespace detail {
// Gives 0, which is no thread's number, when the window is not open.
ThreadNo window_owner(int32_t window) {
  WindowTable& t = table();
  Lock lock(t.mutex);
  auto it = t.owners.find(window);
  return it == t.owners.end() ? 0 : it->second;
}

int32_t current_window(ThreadNo thread) {
  WindowTable& t = table();
  Lock lock(t.mutex);
  auto it = t.opened.find(thread);
  return it == t.opened.end() || it->second.empty() ? 0 : it->second.back();
}
}  // namespace detail

const ControlDescription* WindowDescription::control(int32_t field) const {
  for (const ControlDescription& c : controls) {
    if (c.field == field) return &c;
  }
  return nullptr;
}

std::shared_ptr<const WindowDescription> share_description(WindowDescription description) {
  return std::make_shared<const WindowDescription>(std::move(description));
}

Window::Window(WindowDescription description) : Window(share_description(std::move(description))) {}

// A null description is replaced by an empty one, so the other methods use description_ without a
// check. title_ is read from it, so description_ has to be declared, and thereby initialised,
// before title_.
Window::Window(std::shared_ptr<const WindowDescription> description)
    : description_(description ? std::move(description)
                               : std::make_shared<const WindowDescription>()),
      owner_(thread_mark()),
      id_(next_window_id.fetch_add(1)),
      thread_(this_thread()),
      title_(description_->title) {
  // Four numbers for the window and for each control, plus the two dock values: three controls
  // make 4 * 4 + 2 = 18.
  props_.reserve(4 * (description_->controls.size() + 1) + 2);
  auto place = [this](int32_t field, const Rect& at) {
    props_.push_back({field, prop::Xpos, at.x});
    props_.push_back({field, prop::Ypos, at.y});
    props_.push_back({field, prop::Width, at.width});
    props_.push_back({field, prop::Height, at.height});
  };
  place(0, description_->at);
  props_.push_back({0, prop::DockAllowed, description_->dock_allowed});
  props_.push_back({0, prop::DockCurrent, description_->dock_current});
  for (const ControlDescription& c : description_->controls) place(c.field, c.at);
  // A field described twice is placed where it was described last.
  std::stable_sort(props_.begin(), props_.end(), prop_before);
  auto kept = props_.begin();
  for (auto it = props_.begin(); it != props_.end(); ++it) {
    const auto next = std::next(it);
    // Neighbours that do not sort before one another have the same key. The stable sort left them
    // in the order they were described, so skipping all but the last keeps the latest: x given as
    // 10 and then 30 for one field stays 30.
    if (next != props_.end() && !prop_before(*it, *next)) continue;
    *kept++ = *it;
  }
  props_.erase(kept, props_.end());
}

Window::~Window() { close(); }

// Compares thread marks and not runtime numbers, because all threads unknown to the runtime share
// the number 0. A mismatch ends the process; where kCheckOwner is false nothing is checked.
void Window::check_owner(const char* what) const {
  if (!kCheckOwner || owner_ == thread_mark()) return;
  std::fprintf(stderr,
               "ordav runtime: %s on window %d (%s) from thread %d; only its own thread %d may "
               "change it\n",
               what, static_cast<int>(id_), description_->name.c_str(),
               static_cast<int>(this_thread()), static_cast<int>(thread_));
  std::abort();
}

bool owner_checks() { return kCheckOwner; }

void Window::bind_list(int32_t field, std::shared_ptr<ListSource> source) {
  check_owner("bind_list");
  // Rows already read are dropped with the old source. A new source could sit at the same address
  // with the same version, and rows_of() would then take the old rows for its own.
  read_rows_.erase(field);
  lists_[field] = std::move(source);
}

// Keeps the pointer and not a copy: the buffer must hold width bytes and outlive the window's use
// of it. It is read and written in full width, without a terminating zero.
void Window::bind_text(int32_t field, char* data, std::size_t width) {
  check_owner("bind_text");
  texts_[field] = {data, width};
}

void Window::bind_flag(int32_t field, uint8_t& value) {
  check_owner("bind_flag");
  flags_[field] = &value;
}

// The limit counts bytes, not characters, and applies to what the user enters; text the program
// puts into the string itself is not cut here.
void Window::bind_string(int32_t field, std::string& text, std::size_t limit) {
  check_owner("bind_string");
  strings_[field] = {&text, limit};
}

void Window::open() {
  check_owner("open");
  if (open_) return;
  open_ = true;
  closed_ = false;
  // The table entry comes before the event is posted, because next_event() hands an event without
  // input only to the window the table names as current. Opening an open window does nothing, so
  // the display and the program hear of it once.
  table_open(id_, thread_);
  if (this_thread() == thread_) own_windows.push_back(this);
  rt::display().opened(snapshot());
  post(ev::OpenWindow, 0);
}

// Does nothing on a window that is not open, so the destructor can call it after an explicit
// close. The owner check comes first and holds for the destructor too: where checks are on, a
// window must be destroyed by its own thread.
void Window::close() {
  check_owner("close");
  if (!open_) return;
  open_ = false;
  closed_ = true;
  table_close(id_, thread_);
  std::erase(own_windows, this);
  rt::display().closed(id_, thread_);
}

// A property that was never set reads as 0, just as one set to 0 does.
int32_t Window::prop(int32_t field, int32_t property) const {
  const auto it =
      std::lower_bound(props_.begin(), props_.end(), std::pair{field, property}, prop_below_key);
  return it != props_.end() && it->field == field && it->property == property ? it->value : 0;
}

void Window::set_prop(int32_t field, int32_t property, int32_t value) {
  check_owner("set_prop");
  const auto it =
      std::lower_bound(props_.begin(), props_.end(), std::pair{field, property}, prop_below_key);
  if (it != props_.end() && it->field == field && it->property == property) {
    it->value = value;
  } else {
    // lower_bound gave the place where the key belongs, so inserting there keeps the list sorted
    // for the next search.
    props_.insert(it, Prop{field, property, value});
  }
}

std::map<int32_t, int32_t> Window::window_props() const {
  std::map<int32_t, int32_t> out;
  for (const Prop& p : props_) {
    if (p.field == 0) out[p.property] = p.value;
  }
  return out;
}

void Window::set_title(std::string title) {
  check_owner("set_title");
  title_ = std::move(title);
}

Rect Window::geometry(int32_t field) const {
  return Rect{prop(field, prop::Xpos), prop(field, prop::Ypos), prop(field, prop::Width),
              prop(field, prop::Height)};
}

// The focus moves whatever the control is; the rest applies to lists and to rows from 1 on.
// Nothing is sent to the display until display() is called.
void Window::select(int32_t field, int32_t row) {
  check_owner("select");
  focus_ = field;
  const ControlDescription* c = description_->control(field);
  if (c == nullptr || !is_list(c->kind) || row <= 0) return;
  set_prop(field, prop::Selected, row);
  // In a list of height 8, selecting row 5 stores 5 as the first row shown; in one of height 40 it
  // stores 0.
  first_shown_[field] = prop(field, prop::Height) <= kOneRowHeight ? row : 0;
}

int32_t Window::choice(int32_t field) const { return prop(field, prop::Selected); }

void Window::display() {
  check_owner("display");
  if (open_) rt::display().changed(snapshot());
}

// Goes straight to deliver(), so it leaves no trace record. A window on a thread without a runtime
// number posts nothing.
void Window::post(int32_t event, int32_t field) {
  check_owner("post");
  if (thread_ == 0) return;
  Event e;
  e.number = event;
  e.field = field;
  e.from = thread_;
  deliver(thread_, std::move(e));
}

// A key already in the list is not added again, so snapshots carry each alert key once.
void Window::alert(int32_t keycode) {
  check_owner("alert");
  if (!alerted(keycode)) alerts_.push_back(keycode);
}

bool Window::alerted(int32_t keycode) const {
  return std::find(alerts_.begin(), alerts_.end(), keycode) != alerts_.end();
}

// Only records the key as the last one pressed; no event is queued and no alert is looked up.
void Window::presskey(int32_t keycode) {
  check_owner("presskey");
  last_key_ = keycode;
}

bool Window::next_event() {
  // Only the owning thread runs the loop; a window of a thread the runtime does not
  // know has no queue to wait on.
  if (!open_ || thread_ == 0 || this_thread() != thread_) return false;
  // Runs until an event is worth returning. Inspections are answered on the spot, input that only
  // changed a value is applied and passed over, and events for another window are taken off the
  // queue and dropped.
  for (;;) {
    Event e = wait_event();
    if (!open_) return false;
    if (e.number == ev::Inspect && !e.input) {
      if (trace::enabled()) {
        trace::Record r;
        r["event"] = "dump";
        r["thread"] = thread_;
        // The inspector runs on the window's own thread, so it may read the window and the
        // program's data without a lock. It fills the record before emit() takes the trace's lock.
        if (inspector_) {
          inspector_(r);
        } else {
          r["procedure"] = detail::thread_procedure(thread_);
          r["title"] = title_;
          r["hidden"] = hidden();
        }
        trace::emit(r);
      }
      continue;
    }
    if (e.input) {
      if (e.input->window != id_) continue;
      // Clearing event_ first is what lets number 0 mean that apply_input() had nothing to report;
      // otherwise the previous event would be returned again.
      event_ = Event{};
      apply_input(*e.input);
      if (event_.number == 0) continue;  // the input changed a value and asks nothing more
      // event_for() does not set the sender, so it is carried over from the queued event.
      event_.from = e.from;
      return true;
    }
    // Events without input go to the thread's newest open window. While a later window is open,
    // this one does not return them.
    if (detail::current_window(thread_) != id_) continue;
    event_ = std::move(e);
    return true;
  }
}

// Writes what the user did into the bound variable, queue or property, and leaves in
// event_ the event the window manager is to see (number 0: none).
void Window::apply_input(const Input& input) {
  using Kind = Input::Kind;
  const int32_t field = input.field;
  // Rows count from 1. With a source of 3 rows, row 4 is refused; without a bound source only the
  // lower bound can be checked.
  auto list_row_ok = [&](int32_t row) {
    if (row < 1) return false;
    auto it = lists_.find(field);
    return it == lists_.end() || !it->second || row <= it->second->count();
  };

  // These kinds concern the window as a whole and return here, before the test whether a control
  // accepts input.
  switch (input.kind) {
    case Kind::Resize:
      if (input.width < 0 || input.height < 0) return;
      set_prop(0, prop::Width, input.width);
      set_prop(0, prop::Height, input.height);
      event_ = event_for(ev::Sized, 0, input);
      return;
    case Kind::Close:
      event_ = event_for(ev::CloseWindow, 0, input);
      return;
    case Kind::Key:
      last_key_ = input.value;
      // An alert goes before the default meaning of a key: Enter set as an alert key gives
      // AlertKey, and only otherwise Accepted for the control in focus. The key is recorded as the
      // last one in either case.
      if (alerted(input.value)) {
        event_ = event_for(ev::AlertKey, 0, input);
        event_.keycode = input.value;
      } else if (input.value == key::Enter && focus_ != 0 && accepts_input(*this, focus_)) {
        event_ = event_for(ev::Accepted, focus_, input);
      }
      return;
    default:
      break;
  }

  // The rest act on a control.
  if (!accepts_input(*this, field)) return;
  // The focus moves before the input's own values are checked, so a click on a row that no longer
  // exists still moves it.
  focus_ = field;
  switch (input.kind) {
    case Kind::Pressed:
      event_ = event_for(ev::Accepted, field, input);
      return;
    case Kind::Select:
    case Kind::Activate:
    case Kind::Choose:
      if (!list_row_ok(input.row)) return;
      // The selection is stored before the event is returned, so choice() gives the new row while
      // the program handles it.
      set_prop(field, prop::Selected, input.row);
      first_shown_[field] = 0;  // the user scrolled the list himself
      event_ =
          event_for(input.kind == Kind::Select ? ev::NewSelection : ev::Accepted, field, input);
      return;
    case Kind::Text:
    case Kind::Typed: {
      // A bound string goes before a bound buffer when a field has both; snapshot() prefers the
      // string too, so what is written is what is shown.
      if (auto it = strings_.find(field); it != strings_.end()) {
        auto [text, limit] = it->second;
        text->assign(input.text, 0, utf8_cut(input.text, limit));
      } else if (auto t = texts_.find(field); t != texts_.end()) {
        auto [data, width] = t->second;
        // Fills the whole width: with width 5, "ab" becomes "ab" and three blanks, and "abcdefg"
        // becomes "abcde".
        const std::size_t n = std::min(input.text.size(), width);
        std::memcpy(data, input.text.data(), n);
        std::memset(data + n, ' ', width - n);
      } else {
        return;
      }
      // Text stores the value silently, so next_event() goes on waiting; Typed stores it and
      // reports the change.
      if (input.kind == Kind::Typed) event_ = event_for(ev::TextChanged, field, input);
      return;
    }
    case Kind::SelectCell:
    case Kind::EditCell: {
      const ControlDescription* c = description_->control(field);
      if (c == nullptr || c->kind != ControlKind::Table || !list_row_ok(input.row)) return;
      auto it = lists_.find(field);
      std::vector<TableColumn> named;
      if (it != lists_.end() && it->second) named = it->second->columns();
      // Columns the source names replace the described ones, as in columns_of(). This is a
      // reference, so named has to live as long as it is used.
      const std::vector<TableColumn>& columns = named.empty() ? c->columns : named;
      // Columns count from 1: of three columns, 1 to 3 are accepted, and the vector is read at
      // value - 1.
      if (input.value < 1 || input.value > static_cast<int32_t>(columns.size())) return;
      set_prop(field, prop::Selected, input.row);
      columns_[field] = input.value;
      first_shown_[field] = 0;
      if (input.kind == Kind::SelectCell) {
        event_ = event_for(ev::NewSelection, field, input);
        return;
      }
      const TableColumn& column = columns[static_cast<std::size_t>(input.value - 1)];
      // An empty list of choices allows any text; otherwise the text must equal one of them.
      const bool offered = column.choices.empty() ||
                           std::find(column.choices.begin(), column.choices.end(), input.text) !=
                               column.choices.end();
      // set_cell() comes last in the chain, so the source is asked only about an editable column,
      // an offered text and a bound list, and it can still refuse. The selection has moved by
      // then, whether or not the edit is taken.
      const bool taken = column.editable && offered && it != lists_.end() && it->second &&
                         it->second->set_cell(input.row, input.value, input.text);
      if (taken) {
        event_ = event_for(ev::CellEdited, field, input);
      } else {
        display();  // the display shows the cell as it was
      }
      return;
    }
    case Kind::Check: {
      auto it = flags_.find(field);
      // Without a bound flag there is nowhere to keep the value, so no event is reported either.
      if (it == flags_.end()) return;
      *it->second = input.value != 0 ? 1 : 0;
      event_ = event_for(ev::Accepted, field, input);
      return;
    }
    case Kind::NodeOpen:
    case Kind::NodeClose: {
      auto it = lists_.find(field);
      if (it == lists_.end() || !it->second) return;
      ListSource& source = *it->second;
      if (input.row < 1 || input.row > source.count()) return;
      // The sign holds open or closed and the size holds the depth. Closing a row of level 2 makes
      // it -2, and opening one of level -3 makes it 3. Taking the absolute value first means
      // opening an open row changes nothing. No event results; the display is just redrawn.
      const int32_t depth = std::abs(source.row(input.row).level);
      source.set_level(input.row, input.kind == Kind::NodeOpen ? depth : -depth);
      display();
      return;
    }
    default:
      return;
  }
}

std::vector<int32_t> Window::shown_rows(int32_t field) const {
  auto it = lists_.find(field);
  if (it == lists_.end() || !it->second) return {};
  const ListSource& source = *it->second;
  // For levels 1, -2, 3, 2 the result is 1, 2, 4: row 3 hangs under row 2, which is shown but
  // closed, while row 4 hangs under row 1 again.
  return rt::shown_rows(source.count(), [&source](int32_t i) { return source.row(i).level; });
}

void Window::set_inspector(std::function<void(trace::Record&)> inspector) {
  check_owner("set_inspector");
  inspector_ = std::move(inspector);
}

trace::Record Window::describe_controls() const {
  trace::Record out = trace::Record::object();
  for (const ControlDescription& c : description_->controls) {
    const Rect at = geometry(c.field);
    trace::Record one;
    one["hidden"] = prop(c.field, prop::Hide) != 0;
    one["disabled"] = prop(c.field, prop::Disable) != 0;
    one["x"] = at.x;
    one["y"] = at.y;
    one["width"] = at.width;
    one["height"] = at.height;
    // The name is the key, so of two controls with one name the later values stay.
    out[c.name] = std::move(one);
  }
  return out;
}

trace::Record Window::describe_contents() const {
  const WindowSnapshot s = snapshot();
  // Starts as an object, so a window without controls gives {} and not null.
  trace::Record out = trace::Record::object();
  for (std::size_t i = 0; i < s.controls.size(); ++i) {
    // Pairs description and state by position, which holds because snapshot() adds one state per
    // control, in the described order.
    const ControlDescription& c = description_->controls[i];
    const ControlState& cs = s.controls[i];
    trace::Record one = trace::Record::object();
    if (cs.hidden) one["hidden"] = true;
    if (cs.disabled) one["disabled"] = true;
    switch (c.kind) {
      case ControlKind::Entry:
        one["text"] = cs.text;
        break;
      case ControlKind::Password:
        // For a password, snapshot() put the number of characters into value and emptied the text,
        // so only the length can appear here.
        one["length"] = cs.value;
        break;
      case ControlKind::Check:
        one["value"] = cs.value;
        break;
      case ControlKind::List:
      case ControlKind::DropList:
        one["rows"] = trace::Record::array();
        for (const ListRow& r : cs.rows) one["rows"].push_back(r.text);
        one["selected"] = cs.selected;
        break;
      case ControlKind::Table:
        if (!cs.columns.empty()) {
          one["columns"] = trace::Record::array();
          for (const TableColumn& column : cs.columns) one["columns"].push_back(column.heading);
        }
        one["rows"] = trace::Record::array();
        for (const ListRow& r : cs.rows) one["rows"].push_back(r.cells);
        one["selected"] = cs.selected;
        one["column"] = cs.column;
        break;
      case ControlKind::Button:
      case ControlKind::Prompt:
        if (!cs.text.empty()) one["text"] = cs.text;
        break;
      case ControlKind::Sheet:
      case ControlKind::Tab:
        break;
    }
    out[c.name] = std::move(one);
  }
  return out;
}

ListRows Window::rows_of(int32_t field, const ListSource& source) const {
  ReadRows& read = read_rows_[field];
  const uint64_t version = source.version();
  // Rows are read again unless the same source still has the version they were read at. Version 0
  // never matches, so a source that reports it is read in full for every snapshot.
  if (version != 0 && read.source == &source && read.version == version) return read.rows;
  std::vector<ListRow> rows;
  const int32_t n = source.count();
  // A negative count is taken as 0 here; cast to size_t it would become a huge number and
  // reserve() would throw.
  rows.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int32_t i = 1; i <= n; ++i) rows.push_back(source.row(i));
  read = ReadRows{&source, version, ListRows(std::move(rows))};
  return read.rows;
}

const std::vector<ListRow>& ListRows::none() {
  static const std::vector<ListRow> empty;
  return empty;
}

// Copies the window's state and the bound variables as they are now, and shares the description
// instead of copying it. It reads them without a lock, so it belongs on the thread that changes
// them.
WindowSnapshot Window::snapshot() const {
  WindowSnapshot s;
  s.window = id_;
  s.thread = thread_;
  s.description = description_;
  s.procedure = detail::thread_procedure(thread_);
  s.title = title_;
  s.hidden = hidden();
  s.dock_allowed = prop(0, prop::DockAllowed);
  s.dock_current = prop(0, prop::DockCurrent);
  s.at = geometry(0);
  s.focus = focus_;
  s.alert_keys = alerts_;
  s.controls.reserve(description_->controls.size());
  for (const ControlDescription& c : description_->controls) {
    ControlState cs;
    cs.field = c.field;
    cs.at = geometry(c.field);
    cs.hidden = prop(c.field, prop::Hide) != 0;
    cs.disabled = prop(c.field, prop::Disable) != 0;
    // The described text is the fallback; a bound buffer replaces it, and a bound string replaces
    // both.
    cs.text = c.text;
    if (auto t = texts_.find(c.field); t != texts_.end()) {
      cs.text = std::string(clip(std::string_view(t->second.first, t->second.second)));
    }
    if (auto str = strings_.find(c.field); str != strings_.end()) cs.text = *str->second.first;
    if (c.kind == ControlKind::Password) {
      // What was typed stays in the window; the display learns how much there is.
      cs.value = utf8_characters(cs.text);
      std::fill(cs.text.begin(), cs.text.end(), '\0');
      cs.text.clear();
    }
    if (auto f = flags_.find(c.field); f != flags_.end()) cs.value = *f->second;
    if (auto col = columns_.find(c.field); col != columns_.end()) cs.column = col->second;
    if (is_list(c.kind)) {
      cs.selected = prop(c.field, prop::Selected);
      if (auto fs = first_shown_.find(c.field); fs != first_shown_.end()) {
        cs.first_shown = fs->second;
      }
      if (auto l = lists_.find(c.field); l != lists_.end() && l->second) {
        cs.rows = rows_of(c.field, *l->second);
        // Columns are taken from the source for tables alone. Left empty, they make columns_of()
        // fall back on the described ones.
        if (c.kind == ControlKind::Table) cs.columns = l->second->columns();
      }
    }
    s.controls.push_back(std::move(cs));
  }
  return s;
}

// Returns a reference into one of its arguments, so both must outlive its use.
const std::vector<TableColumn>& columns_of(const ControlDescription& description,
                                           const ControlState& state) {
  return state.columns.empty() ? description.columns : state.columns;
}

// The calling thread's newest open window, or null when it has none. The list is thread-local, so
// no lock is needed.
Window* active_window() { return own_windows.empty() ? nullptr : own_windows.back(); }

}  // namespace rt
