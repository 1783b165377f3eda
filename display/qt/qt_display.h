// The Qt display: every runtime window mirrored as Qt widgets on the GUI thread.
//
// The runtime calls opened/changed/closed/message on the windows' own threads. Each
// call copies what it was given and hands it to the GUI thread as a queued call; no
// widget is touched from another thread, and the GUI thread touches no runtime
// state: user actions go back through rt::send_input, which queues them on the
// window's thread. message() blocks its runtime thread until the modal box is
// answered (message_boxes.h); the GUI thread never waits for a runtime thread.
//
// A window whose description allows docking becomes a dock panel of the main window
// (dock_panel.h), following the runtime's positions and its hidden property; every
// other window is a sub-window of the main window's work area. Windows are drawn
// fitted unless exact drawing is asked for (window_view.h).
#pragma once

#include <QDockWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "display/qt/artwork.h"
#include "display/qt/dock_panel.h"
#include "display/qt/hand_off.h"
#include "display/qt/message_boxes.h"
#include "display/qt/window_view.h"
#include "runtime/display.h"
#include "runtime/mutex.h"

namespace qtd {

class QtDisplay final : public rt::Display {
 public:
  // Made on the GUI thread. Without a main window, windows are top-level windows.
  explicit QtDisplay(QMainWindow* main = nullptr, QMdiArea* area = nullptr);
  ~QtDisplay() override;
  QtDisplay(const QtDisplay&) = delete;
  QtDisplay& operator=(const QtDisplay&) = delete;

  // rt::Display, from any thread.
  void opened(rt::WindowSnapshot snapshot) override;
  void changed(rt::WindowSnapshot snapshot) override;
  void closed(int32_t window, rt::ThreadNo thread) override;
  int32_t message(const rt::MessageRequest& request) override;

  // The rest on the GUI thread only.
  Artwork& artwork() { return artwork_; }
  WindowView* view(int32_t window) const;
  std::vector<WindowView*> views() const;  // in the order the windows opened
  // The first open window whose description is named `description` ("Ordav$Ordav001").
  WindowView* find(const std::string& description) const;
  QDockWidget* dock(int32_t window) const;
  QWidget* frame(int32_t window) const;

  // Asks every open window to close, as its close box would.
  void close_all();
  // From now on message boxes are answered at once with their escape answer, and
  // every box still open is answered so; for shutting down while runtime threads
  // may still be asking.
  void refuse_messages() { boxes_.refuse(); }
  // Message boxes are shown again.
  void accept_messages() { boxes_.accept(); }
  // Message boxes on screen now.
  std::vector<QMessageBox*> open_boxes() const { return boxes_.open_boxes(); }

  // How windows opened from now on are drawn; ORDAV_DRAWING gives the first choice.
  Drawing drawing() const { return drawing_; }
  void set_drawing(Drawing drawing) { drawing_ = drawing; }

  // The GUI thread waits until every runtime thread is idle and everything they
  // handed to the GUI thread has been drawn, including what drawing sent back in
  // turn; true then. False when that did not happen within 200 rounds of waiting and
  // drawing (a thread that keeps posting). Only for the tests, the tour and the
  // screenshot, which need a finished picture: a desktop in use never waits for
  // runtime threads. It must not be called while a runtime thread may be asking a
  // message box, which only the GUI thread could answer.
  bool settle();

  // A user action that comes from outside the windows' widgets (a palette that starts
  // a tree's row), sent as theirs are.
  void send(const rt::Input& input);

  // Told after a window's widgets exist and before they are first shown; and after a
  // window has gone.
  std::function<void(WindowView&)> on_opened;
  std::function<void(int32_t window)> on_closed;
  // A status text for the main window's status bar: where a window's selected row
  // lies when closed nodes hide it ("Corvena > Registro > Niveles"); empty when the
  // text no longer holds.
  std::function<void(const QString& text)> on_status;

 private:
  struct Shown {
    WindowView* view = nullptr;
    QPointer<QWidget> frame;
    PanelDock* dock = nullptr;
    uint64_t order = 0;
    bool placed = false;
    bool hidden = true;
  };

  void queue(std::function<void()> work);
  void create(const std::shared_ptr<const rt::WindowDescription>& description,
              const rt::WindowSnapshot& s);
  void update(int32_t window);
  void remove(int32_t window);
  void show_frame(Shown& shown);

  QMainWindow* main_;
  QMdiArea* area_;
  QThread* gui_;
  std::unique_ptr<HandOff> hand_off_;  // the GUI thread's end of every queued call
  Artwork artwork_;
  std::map<int32_t, Shown> shown_;
  uint64_t next_order_ = 1;
  Drawing drawing_ = drawing_from_environment();
  MessageBoxes boxes_;

  // What runtime threads share with the GUI thread.
  rt::Mutex mutex_;
  std::map<int32_t, rt::WindowSnapshot> changes_
      ORDAV_GUARDED_BY(mutex_);                             // latest unapplied snapshot per window
  std::map<int32_t, bool> known_ ORDAV_GUARDED_BY(mutex_);  // windows told as opened
  std::atomic<long> inputs_{0};                             // inputs sent so far
};

}  // namespace qtd
