// Event filters between Qt's keys and close boxes and a window's thread.
#pragma once

#include <QObject>

namespace qtd {

class WindowView;

// Keys a window registered reach it as alert keys, ahead of their normal effect (a
// mnemonic, a shortcut, the focused control's own use of the key). Installed once on
// the application.
class AlertKeys final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// A window's close box asks the window's thread to close it; the frame goes away
// when the runtime says the window has closed.
class CloseToInput final : public QObject {
 public:
  explicit CloseToInput(WindowView* view);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WindowView* view_;
};

}  // namespace qtd
