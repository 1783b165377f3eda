// One adapter per kind of control: it makes the control's widget from the
// description and draws the control's state from each snapshot.
//
// The view asks an adapter for its widget, for the least size the widget's content
// needs and for which way it may grow; that is all the fitted layout knows of a
// control. User actions go out through the ControlHost as input, never while a
// snapshot is being drawn, so nothing the display sets is reported back.
#pragma once

#include <QSize>
#include <QString>
#include <QTabWidget>
#include <memory>

#include "display/qt/artwork.h"
#include "runtime/event.h"
#include "runtime/window.h"

namespace qtd {

// What an adapter needs of the window it sits in.
class ControlHost {
 public:
  virtual ~ControlHost() = default;
  virtual void send(rt::Input input) = 0;
  // True while a snapshot is drawn: changes then are the program's, not the user's.
  virtual bool drawing() const = 0;
  virtual Artwork& artwork() = 0;
  // A list's selected row lies inside closed nodes: `where` names its path; empty
  // when the selection can be seen again.
  virtual void locate(const QString& where) = 0;
};

class ControlAdapter {
 public:
  explicit ControlAdapter(const rt::ControlDescription& description) : d_(description) {}
  virtual ~ControlAdapter() = default;
  ControlAdapter(const ControlAdapter&) = delete;
  ControlAdapter& operator=(const ControlAdapter&) = delete;

  const rt::ControlDescription& description() const { return d_; }
  QWidget* widget() const { return widget_; }

  // Visibility, availability and the kind's own state.
  void show(const rt::ControlState& state);
  virtual void set_shown(bool shown, bool enabled);

  // The least size the content needs: a caption and icon whole, a text entry wide
  // enough for a useful number of characters, a list a few rows.
  virtual QSize least_size() const;
  virtual bool grows_across() const { return false; }
  virtual bool grows_down() const { return false; }
  // Every control of the window is made and in its container.
  virtual void settled() {}

  // The name and description a screen reader announces.
  QString accessible_name() const;
  QString accessible_description() const;

 protected:
  // Called once the widget exists: names it, its tip, font and accessible texts.
  void adopt(QWidget* widget);
  virtual void show_own(const rt::ControlState&) {}

  const rt::ControlDescription& d_;
  QWidget* widget_ = nullptr;
};

// The tabbed frame of a sheet, which tells where its page lies for a given size.
class SheetControl final : public QTabWidget {
 public:
  using QTabWidget::QTabWidget;
  QRect page_rect(const QSize& size) const;
};

// The adapter for a control of the description's kind, its widget a child of `parent`.
std::unique_ptr<ControlAdapter> make_control(const rt::ControlDescription& description,
                                             ControlHost& host, QWidget* parent);

// The caption without its mnemonic marks ("&Expandir Todo" -> "Expandir Todo").
QString plain_caption(const QString& caption);

}  // namespace qtd
