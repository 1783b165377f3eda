// One runtime window as Qt widgets: its controls placed in dialog units of its font,
// drawn from the latest snapshot, and every user action sent back as input to the
// thread that owns the window.
//
// A view lives on the GUI thread and knows its window only through snapshots. What
// surrounds it (a dock panel, a sub-window of the main window) is the display's;
// the view reports that frame's size when the user changes it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "display/qt/artwork.h"
#include "display/qt/units.h"
#include "runtime/event.h"
#include "runtime/window.h"

namespace qtd {

class ListControl;

class WindowView final : public QWidget {
 public:
  using Sender = std::function<void(const rt::Input&)>;

  WindowView(std::shared_ptr<const rt::WindowDescription> description,
             const rt::WindowSnapshot& first, Artwork& artwork, Sender send);

  int32_t id() const { return state_.window; }
  rt::ThreadNo thread() const { return state_.thread; }
  const rt::WindowDescription& description() const { return *description_; }
  const rt::WindowSnapshot& state() const { return state_; }
  const DialogUnits& units() const { return units_; }
  QWidget* control(int32_t field) const;
  QWidget* control(const QString& name) const;  // "?LIST1"
  QSize sizeHint() const override;

  // Draws the snapshot. Nothing set here is reported back as input.
  void apply(const rt::WindowSnapshot& snapshot);

  // The dock panel or sub-window around the view (the view itself when none). The
  // size reported to the runtime is the view's own: the window's area inside it.
  void set_frame(QWidget* frame);
  QWidget* frame() const { return frame_ ? frame_.data() : const_cast<WindowView*>(this); }

  // A key the window registered (an alert key): sends it as input. False for any
  // other key, which keeps its normal effect.
  bool take_alert_key(int qt_key, Qt::KeyboardModifiers modifiers);
  bool is_alert_key(int qt_key, Qt::KeyboardModifiers modifiers) const;

  void send(rt::Input input);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Control {
    const rt::ControlDescription* description = nullptr;
    QWidget* widget = nullptr;
    QWidget* container = nullptr;  // what the widget's geometry is relative to: this or a tab page
    bool tree = false;
    int text_limit = 0;
  };

  void build();
  void place(const Control& c, const rt::ControlState& state);
  void place_all();
  void show_control(Control& c, const rt::ControlState& state);
  void report_size_soon();
  void report_size();
  int32_t alert_code(int qt_key, Qt::KeyboardModifiers modifiers) const;

  std::shared_ptr<const rt::WindowDescription> description_;
  Artwork& artwork_;
  Sender send_;
  DialogUnits units_;
  QFont font_;
  rt::WindowSnapshot state_;
  std::map<int32_t, Control> controls_;
  QPointer<QWidget> frame_;
  std::vector<QObject*> layout_watch_;  // tab pages and their stacks
  bool applying_ = false;
  bool size_report_pending_ = false;
  QSize reported_;  // dialog units last sent
};

// An input of `kind` for control `field` (0: the window), at `row` for a list.
rt::Input make_input(rt::Input::Kind kind, int32_t field, int32_t row = 0);

// The view a widget belongs to; null when it belongs to none.
WindowView* view_of(QWidget* widget);

}  // namespace qtd
