// One runtime window as Qt widgets: its controls drawn from the latest snapshot, and
// every user action sent back as input to the thread that owns the window.
//
// The view draws its window fitted (the default: rows of controls sized by what
// they hold, see fitted_layout.h) or exactly (every control where its dialog units
// put it). Either way the runtime's model keeps the description's dialog units.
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
#include <optional>
#include <vector>

#include "display/qt/artwork.h"
#include "display/qt/controls.h"
#include "display/qt/fitted_layout.h"
#include "display/qt/units.h"
#include "runtime/event.h"
#include "runtime/window.h"

namespace qtd {

enum class Drawing { Fitted, Exact };

class WindowView final : public QWidget, private ControlHost {
 public:
  using Sender = std::function<void(const rt::Input&)>;

  WindowView(std::shared_ptr<const rt::WindowDescription> description,
             const rt::WindowSnapshot& first, Artwork& artwork, Sender send,
             Drawing drawing = Drawing::Fitted);
  ~WindowView() override;
  WindowView(const WindowView&) = delete;
  WindowView& operator=(const WindowView&) = delete;

  int32_t id() const { return state_.window; }
  rt::ThreadNo thread() const { return state_.thread; }
  const rt::WindowDescription& description() const { return *description_; }
  const rt::WindowSnapshot& state() const { return state_; }
  const DialogUnits& units() const { return units_; }
  QWidget* control(int32_t field) const;
  QWidget* control(const QString& name) const;  // "?LIST1"
  const ControlAdapter* adapter(int32_t field) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  Drawing drawing_mode() const { return drawing_; }
  void set_drawing(Drawing drawing);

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

  void send(rt::Input input) override;

  // A selected row hidden in closed nodes: where it lies; empty once it shows again.
  std::function<void(const QString& where)> on_located;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  struct Control {
    std::unique_ptr<ControlAdapter> adapter;
    QWidget* container = nullptr;  // what the widget's geometry is relative to: this or a tab page
  };

  // ControlHost
  bool drawing() const override { return applying_; }
  Artwork& artwork() override { return artwork_; }
  void locate(const QString& where) override;

  void build();
  void order_focus();
  void place(const Control& c, const rt::ControlState& state);
  void place_all();
  void fit_all();
  std::vector<FitBox> boxes_in(QWidget* container, const QPoint& origin) const;
  QSize least_of(const Control& c) const;
  QSize sheet_chrome(const Control& sheet) const;
  QPoint designed_origin(QWidget* container) const;
  void report_size_soon();
  void report_size();
  int32_t alert_code(int qt_key, Qt::KeyboardModifiers modifiers) const;

  std::shared_ptr<const rt::WindowDescription> description_;
  Artwork& artwork_;
  Sender send_;
  Drawing drawing_;
  DialogUnits units_;
  FitSpacing spacing_;
  QFont font_;
  rt::WindowSnapshot state_;
  std::map<int32_t, Control> controls_;
  QPointer<QWidget> frame_;
  std::vector<QObject*> layout_watch_;  // tab pages and their stacks
  std::vector<QWidget*> tab_chain_;     // the controls shown, in reading order
  bool applying_ = false;
  bool size_report_pending_ = false;
  QSize reported_;                  // dialog units last sent
  std::optional<QString> located_;  // told while drawing, passed on after
};

// The view a widget belongs to; null when it belongs to none.
WindowView* view_of(QWidget* widget);

// The drawing asked for by ORDAV_DRAWING ("exact" or "fitted"); fitted otherwise.
Drawing drawing_from_environment();

}  // namespace qtd
