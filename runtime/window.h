// Windows made from static descriptions, their controls and properties.
//
// A window belongs to the thread that created it: only that thread reads or changes
// it, and its event loop (next_event) runs there. Other threads reach it by posting
// to that thread; a display reaches it by sending Input, which arrives on the owning
// thread as an ordinary event. Before such an event is handed out, the runtime writes
// the value it carries into the bound variable or queue.
//
// display() sends the display a full snapshot of the window; the display never looks
// at the window itself. The snapshot shares the window's description, which nobody
// changes after the window is made, so a display may keep it as long as it likes.
//
// In debug and sanitizer builds every call that changes a window checks that it
// comes from the thread that made the window, and stops the program when it does not.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/event.h"
#include "runtime/fixed_text.h"
#include "runtime/queue.h"
#include "runtime/thread.h"
#include "runtime/trace_fwd.h"

namespace rt {

// Property numbers. Those the application documents keep their values; the effect
// of 0x7C86, 0x7CFD and 0x7C97 is left open, so they are stored and reported only.
namespace prop {
inline constexpr int32_t Text = 0x7C01;
inline constexpr int32_t Xpos = 0x7C02;
inline constexpr int32_t Ypos = 0x7C03;
inline constexpr int32_t Width = 0x7C04;
inline constexpr int32_t Height = 0x7C05;
inline constexpr int32_t Hide = 0x7C65;
inline constexpr int32_t Disable = 0x7C66;
inline constexpr int32_t Selected = 0x7C8F;
inline constexpr int32_t DockAllowed = 0x7A47;
inline constexpr int32_t DockCurrent = 0x7A48;
}  // namespace prop

// Docking positions, one bit each; DockAllowed is their sum, DockCurrent one of them.
namespace dock {
inline constexpr int32_t Left = 1;
inline constexpr int32_t Top = 2;
inline constexpr int32_t Right = 4;
inline constexpr int32_t Bottom = 8;
inline constexpr int32_t Float = 16;
}  // namespace dock

// Password is an entry that shows nothing of what is typed; Table is a list of rows
// in columns whose cells can be chosen one by one and, in editable columns, edited.
enum class ControlKind {
  Button,
  List,
  Sheet,
  Tab,
  Check,
  Entry,
  DropList,
  Prompt,
  Password,
  Table
};

// One column of a table: its heading, its width in dialog units, and whether the
// user may edit its cells. An editable column with choices takes one of those texts,
// picked from a list, instead of any text typed.
struct TableColumn {
  std::string heading;
  int32_t width = 40;
  bool editable = false;
  std::vector<std::string> choices = {};
  bool operator==(const TableColumn&) const = default;
};

struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Font {
  std::string face;
  int32_t points = 8;
  int32_t weight = 400;
};

// One control of a window description. Geometry is in dialog units of the window's
// font: a quarter of its average character width, an eighth of its height.
struct ControlDescription {
  int32_t field = 0;
  std::string name{};  // "?LIST1"
  ControlKind kind = ControlKind::Button;
  int32_t parent = 0;  // field of the sheet or tab it sits on; 0: the window
  Rect at{};
  bool size_to_fit = false;
  std::string text{};  // caption; '&' marks the mnemonic
  std::string icon{};
  std::string tip{};
  std::string msg{};      // status-bar message
  std::string format{};   // list format
  std::string picture{};  // entry picture ("s255")
  int32_t drop = 0;       // rows shown by a drop-down list
  std::optional<Font> font{};
  int32_t background = -1;
  std::string cursor{};
  std::string true_value = "1";
  std::string false_value = "0";
  // An entry or password entry that reports every change as the user types
  // (ev::TextChanged), for feedback while typing; others hand their text over when
  // it is confirmed or left.
  bool live = false;
  // The entry's text is UTF-8 both ways (a name kept by the security store), not
  // Latin-1 as the session's texts are. A password entry is always UTF-8.
  bool utf8 = false;
  std::vector<TableColumn> columns{};  // a table's columns
};

struct WindowDescription {
  std::string description;  // "Ordav$Ordav001"
  std::string name;         // "P1$WINDOW"
  Rect at;
  std::string title;
  Font font;
  int32_t background = -1;  // 0xBBGGRR
  int32_t dock_allowed = 0;
  int32_t dock_current = 0;
  std::vector<ControlDescription> controls;

  const ControlDescription* control(int32_t field) const;
};

// What a list control shows of one row. Colours are 0xBBGGRR, -1 for none.
struct ListRow {
  std::string text;
  int32_t normal_fg = -1, normal_bg = -1, selected_fg = -1, selected_bg = -1;
  int32_t icon = 0;
  int32_t level = 1;                 // |level| is the depth; the sign says open (+) or closed (-)
  std::vector<std::string> cells{};  // a table's row: one text per column
  // What the row stands for, for whoever offers it elsewhere than in the list (a menu
  // row's procedure key); not shown.
  std::string key = {};
};

// A list's rows as a snapshot carries them. They never change once taken, so the
// snapshots of a list whose rows stayed the same share one copy of them: a redisplay
// that moves only the selection copies no row. Read like the vector it holds.
class ListRows {
 public:
  ListRows() = default;
  ListRows(std::vector<ListRow> rows)  // NOLINT: rows a display or test makes itself
      : rows_(std::make_shared<const std::vector<ListRow>>(std::move(rows))) {}
  explicit ListRows(std::shared_ptr<const std::vector<ListRow>> rows) : rows_(std::move(rows)) {}

  const std::vector<ListRow>& all() const { return rows_ ? *rows_ : none(); }
  operator const std::vector<ListRow>&() const { return all(); }  // NOLINT: read as one
  std::size_t size() const { return all().size(); }
  bool empty() const { return all().empty(); }
  const ListRow& operator[](std::size_t i) const { return all()[i]; }
  const ListRow& at(std::size_t i) const { return all().at(i); }
  const ListRow& front() const { return all().front(); }
  const ListRow& back() const { return all().back(); }
  std::vector<ListRow>::const_iterator begin() const { return all().begin(); }
  std::vector<ListRow>::const_iterator end() const { return all().end(); }
  // The very same rows, not only equal ones: nothing changed between the two.
  bool same_as(const ListRows& other) const { return rows_ != nullptr && rows_ == other.rows_; }

 private:
  static const std::vector<ListRow>& none();
  std::shared_ptr<const std::vector<ListRow>> rows_;
};

// The queue a list control is bound to, as the list reads it at redisplay. The model
// stays the queue: the window keeps no rows of its own, and each snapshot carries the
// rows as they were when it was taken.
class ListSource {
 public:
  virtual ~ListSource() = default;
  virtual int32_t count() const = 0;
  virtual ListRow row(int32_t position) const = 0;
  // A number that changes whenever a row may have; while it stays the same the list
  // shows the rows it read last. 0: the source cannot tell, and is read every time.
  virtual uint64_t version() const { return 0; }
  // A node opened or closed by the user is written back into the sign of the level.
  virtual void set_level(int32_t position, int32_t level) = 0;
  // A table's cell edited by the user (column from 1): true when the source took the
  // text. A source without editable cells takes nothing.
  virtual bool set_cell(int32_t /*position*/, int32_t /*column*/, const std::string& /*text*/) {
    return false;
  }
  // A table's columns when they are known only as it is read (one per group of a
  // store, say); empty: the description's.
  virtual std::vector<TableColumn> columns() const { return {}; }
};

// The view makes a row from the record alone (nothing else it reads may change the
// row), so the queue's version tells when the rows need reading again.
template <class Rec>
class QueueListSource final : public ListSource {
 public:
  using View = std::function<ListRow(const Rec&)>;
  using LevelWriter = std::function<void(Rec&, int32_t)>;
  // Writes a cell into the record; false when the text is not taken.
  using CellWriter = std::function<bool(Rec&, int32_t column, const std::string& text)>;
  QueueListSource(Queue<Rec>& queue, View view, LevelWriter write_level = nullptr,
                  CellWriter write_cell = nullptr)
      : queue_(queue),
        view_(std::move(view)),
        write_level_(std::move(write_level)),
        write_cell_(std::move(write_cell)) {}
  int32_t count() const override { return queue_.records(); }
  ListRow row(int32_t position) const override { return view_(queue_.row(position)); }
  uint64_t version() const override { return queue_.version(); }
  void set_level(int32_t position, int32_t level) override {
    if (write_level_ && position >= 1 && position <= queue_.records())
      write_level_(queue_.row_mut(position), level);
  }
  bool set_cell(int32_t position, int32_t column, const std::string& text) override {
    if (!write_cell_ || position < 1 || position > queue_.records()) return false;
    return write_cell_(queue_.row_mut(position), column, text);
  }

 private:
  Queue<Rec>& queue_;
  View view_;
  LevelWriter write_level_;
  CellWriter write_cell_;
};

// The state of one control as the display is told it.
struct ControlState {
  int32_t field = 0;
  Rect at;
  bool hidden = false;
  bool disabled = false;
  std::string text;         // an entry's text, a button's caption; never a password's
  int32_t value = 0;        // a check box: 1 ticked; a password entry: characters typed
  int32_t selected = 0;     // a list's selected row, 0 none
  int32_t column = 0;       // a table's current column, 0 none
  int32_t first_shown = 0;  // a list's first row shown (0: the list decides)
  ListRows rows;
  std::vector<TableColumn> columns;  // a table's, when its source names them
};

// The columns a table shows: its source's, else its description's.
const std::vector<TableColumn>& columns_of(const ControlDescription& description,
                                           const ControlState& state);

struct WindowSnapshot {
  int32_t window = 0;
  ThreadNo thread = 0;
  std::shared_ptr<const WindowDescription> description;
  std::string procedure;  // the procedure that runs the window's thread
  std::string title;
  bool hidden = false;
  int32_t dock_allowed = 0;
  int32_t dock_current = 0;
  Rect at;
  int32_t focus = 0;
  std::vector<int32_t> alert_keys;
  std::vector<ControlState> controls;
};

// A description to share between windows, made by the runtime: whoever lets go of it
// last runs the runtime's code to free it, so a window or a display's snapshot may
// outlive the module that described it.
std::shared_ptr<const WindowDescription> share_description(WindowDescription description);

class Window {
 public:
  explicit Window(WindowDescription description);
  // A description many windows share, such as a static one: not copied.
  explicit Window(std::shared_ptr<const WindowDescription> description);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  int32_t id() const { return id_; }
  ThreadNo thread() const { return thread_; }
  const WindowDescription& description() const { return *description_; }

  // Bindings, made before open(). A list may be given another source while the
  // window is open (new rows for it): the next display() shows them.
  void bind_list(int32_t field, std::shared_ptr<ListSource> source);
  void bind_text(int32_t field, char* data, std::size_t width);  // an entry: fixed text
  template <std::size_t N>
  void bind(int32_t field, FString<N>& text) {
    bind_text(field, text.data, N);
  }
  void bind_flag(int32_t field, uint8_t& value);  // a check box
  // An entry or password entry kept in a string of at most `limit` bytes (the
  // display's input beyond it is cut at a character's start). A password entry's
  // text never leaves the window: snapshots and dumps carry its length only.
  void bind_string(int32_t field, std::string& text, std::size_t limit);

  // Opening shows the window (unless hidden) and sends the display its snapshot;
  // posts OpenWindow to itself. Closing tells the display and makes next_event()
  // return false.
  void open();
  bool is_open() const { return open_; }
  void close();

  int32_t prop(int32_t field, int32_t property) const;  // field 0: the window
  void set_prop(int32_t field, int32_t property, int32_t value);
  std::map<int32_t, int32_t> window_props() const;  // every numbered property of the window

  void set_title(std::string title);
  const std::string& title() const { return title_; }
  bool hidden() const { return prop(0, prop::Hide) != 0; }
  Rect geometry(int32_t field) const;  // field 0: the window

  // SELECT: focus to `field`; for a list, also its selected row (0 keeps it).
  void select(int32_t field, int32_t row = 0);
  int32_t choice(int32_t field) const;  // the list's selected row, 0 when none
  int32_t focus() const { return focus_; }

  // DISPLAY: redraw every control from its variables and queues.
  void display();

  // POST to a control of this window (or the window, field 0) on the own thread:
  // handled after the current event.
  void post(int32_t event, int32_t field);

  void alert(int32_t keycode);
  bool alerted(int32_t keycode) const;
  const std::vector<int32_t>& alert_keys() const { return alerts_; }
  // PRESSKEY: places a key code in the window's keyboard input. Keys have no further
  // effect in this runtime beyond being recorded as the last key pressed.
  void presskey(int32_t keycode);
  int32_t last_key() const { return last_key_; }

  // The event loop's step: waits for this window's next event and applies the
  // input it carries. False once the window is closed. Events for other windows of
  // the thread, or for closed windows, are dropped; Inspect is answered here.
  bool next_event();
  const Event& event() const { return event_; }
  int32_t event_number() const { return event_.number; }
  int32_t field() const { return event_.field; }
  int32_t keycode() const { return event_.keycode; }

  // Rows of a tree list that are shown (every ancestor open), in order.
  std::vector<int32_t> shown_rows(int32_t field) const;

  // Who answers an Inspect event with the window's state: fills a "dump" record
  // (after "event" and "thread"). Without one, the runtime reports procedure, title
  // and hidden.
  void set_inspector(std::function<void(trace::Record&)> inspector);
  // The controls' states in the form the dump reports them.
  trace::Record describe_controls() const;
  // What each control holds, by its name, as a user would read it: an entry's text
  // (a password entry's length only), a check box's state, a list's rows and its
  // selected row, a table's rows of cells, its selected row and column; hidden and
  // disabled controls say so.
  trace::Record describe_contents() const;

  // Taken on the owner thread only: it keeps the rows it read for the next one.
  WindowSnapshot snapshot() const;

 private:
  void apply_input(const Input& input);
  // The rows `source` shows in `field` now: those of the last snapshot while its
  // version says nothing changed, read afresh otherwise.
  ListRows rows_of(int32_t field, const ListSource& source) const;
  // Stops the program when the caller is not the thread that made the window (debug
  // and sanitizer builds; elsewhere it does nothing).
  void check_owner(const char* what) const;

  std::shared_ptr<const WindowDescription> description_;
  const void* owner_;  // the making thread, as window.cpp marks threads
  int32_t id_;
  ThreadNo thread_;
  bool open_ = false;
  bool closed_ = false;
  std::string title_;
  int32_t focus_ = 0;
  int32_t last_key_ = 0;
  std::vector<int32_t> alerts_;
  // The numbered properties, sorted by field and then property: a window has a few
  // dozen, read far more often than set, and made in one allocation.
  struct Prop {
    int32_t field;
    int32_t property;
    int32_t value;
  };
  std::vector<Prop> props_;
  std::map<int32_t, std::shared_ptr<ListSource>> lists_;
  std::map<int32_t, std::pair<char*, std::size_t>> texts_;
  std::map<int32_t, uint8_t*> flags_;
  std::map<int32_t, std::pair<std::string*, std::size_t>> strings_;
  std::map<int32_t, int32_t> columns_;      // a table's current column
  std::map<int32_t, int32_t> first_shown_;  // a list's first row shown, as select() left it
  // The rows each list's last snapshot carried, and the source and version they were
  // read at. Only the owner thread takes snapshots, so only it touches this.
  struct ReadRows {
    const ListSource* source = nullptr;
    uint64_t version = 0;
    ListRows rows;
  };
  mutable std::map<int32_t, ReadRows> read_rows_;
  Event event_;
  std::function<void(trace::Record&)> inspector_;
};

// The newest window the calling thread has open, or null: the window a procedure
// called in place (on its caller's thread) was called from. Only the calling thread
// may use it, as for any of its windows.
Window* active_window();

// True in the builds whose windows check their owner thread (debug and sanitizer).
bool owner_checks();

}  // namespace rt
