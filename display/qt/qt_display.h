// The Qt display: every runtime window mirrored as Qt widgets on the GUI thread.
//
// The runtime calls opened/changed/closed/message on the windows' own threads. Each
// call copies what it was given and hands it to the GUI thread as a queued call; no
// widget is touched from another thread, and the GUI thread touches no runtime
// state: user actions go back through rt::send_input, which queues them on the
// window's thread. message() blocks its runtime thread on a promise until the modal
// box is answered; the GUI thread never waits for a runtime thread.
//
// A window whose description allows docking becomes a dock panel of the main window,
// following the runtime's allowed and current positions (1 left, 2 top, 4 right,
// 8 bottom, 16 floating) and its hidden property; every other window is a
// sub-window of the main window's work area.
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
#include <mutex>
#include <vector>

#include "display/qt/artwork.h"
#include "display/qt/window_view.h"
#include "runtime/display.h"

class QMessageBox;

namespace qtd {

class QtDisplay final : public rt::Display {
 public:
  // Made on the GUI thread. Without a main window, windows are top-level windows.
  explicit QtDisplay(QMainWindow* main = nullptr, QMdiArea* area = nullptr);
  ~QtDisplay() override;
  QtDisplay(const QtDisplay&) = delete;
  QtDisplay& operator=(const QtDisplay&) = delete;

  // rt::Display, from any thread.
  void opened(const rt::WindowSnapshot& snapshot) override;
  void changed(const rt::WindowSnapshot& snapshot) override;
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
  void refuse_messages();
  // Message boxes are shown again.
  void accept_messages() { refusing_.store(false); }
  // Message boxes on screen now.
  std::vector<QMessageBox*> open_boxes() const;

  // The GUI thread waits until every runtime thread is idle and everything they
  // handed to the GUI thread has been drawn, including what drawing sent back in
  // turn; true then. False when that did not happen within 200 rounds of waiting and
  // drawing (a thread that keeps posting). Only for the tests, the tour and the
  // screenshot, which need a finished picture: a desktop in use never waits for
  // runtime threads. It must not be called while a runtime thread may be asking a
  // message box, which only the GUI thread could answer.
  bool settle();

  // Told after a window's widgets exist and before they are first shown; and after a
  // window has gone.
  std::function<void(WindowView&)> on_opened;
  std::function<void(int32_t window)> on_closed;

 private:
  struct Pending;
  struct Shown {
    WindowView* view = nullptr;
    QPointer<QWidget> frame;
    QDockWidget* dock = nullptr;
    uint64_t order = 0;
    bool placed = false;
    int32_t dock_allowed = -1, dock_current = -1;
    bool hidden = true;
  };

  void queue(std::function<void()> work);
  void create(const std::shared_ptr<const rt::WindowDescription>& description,
              const rt::WindowSnapshot& s);
  void update(int32_t window);
  void remove(int32_t window);
  void show_frame(Shown& shown);
  void follow_docking(Shown& shown, const rt::WindowSnapshot& s);
  QMessageBox* show_box(const rt::MessageRequest& request, const std::shared_ptr<Pending>& pending);
  void send(const rt::Input& input);

  QMainWindow* main_;
  QMdiArea* area_;
  QThread* gui_;
  std::unique_ptr<QObject> context_;  // the GUI thread's end of every queued call
  Artwork artwork_;
  std::map<int32_t, Shown> shown_;
  uint64_t next_order_ = 1;
  std::vector<std::shared_ptr<Pending>> boxes_;

  std::mutex mutex_;  // guards what runtime threads share with the GUI thread:
  std::map<int32_t, rt::WindowSnapshot> changes_;  // latest unapplied snapshot per window
  std::map<int32_t, bool> known_;                  // windows told as opened
  std::atomic<long> in_flight_{0};                 // queued calls not yet run
  std::atomic<long> inputs_{0};                    // inputs sent so far
  std::atomic<bool> refusing_{false};
};

}  // namespace qtd
