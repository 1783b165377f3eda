// The desktop host at work: the main window, the Qt display, the loaded module and
// the navigation panel on its own runtime thread.
//
// The GUI thread is the application's first thread (1). The module is loaded with
// dlopen and given the host's own error reporter and settings object; TreeApp runs on
// a thread STARTed for it. What thread 1 is notified of shows in the status bar, and
// so does a procedure that refused to start ("Sin permiso para Factores Integrales").
// At the end every window is closed, Kill is called and the module unloaded.
#pragma once

#include <QDockWidget>
#include <QObject>
#include <QRect>
#include <QString>
#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "classlib/error_class.h"
#include "classlib/ini_class.h"
#include "display/qt/hand_off.h"
#include "display/qt/qt_display.h"
#include "host/common/module_loader.h"
#include "host/desktop/main_window.h"
#include "host/desktop/palette.h"
#include "host/desktop/session.h"
#include "modules/kevo55/kevo55.h"
#include "runtime/thread.h"

namespace host {

// Answers every message box with its escape answer from now on, asks every window to
// close (again every `ask_every` rounds, for windows opened meanwhile) and serves the
// GUI until every runtime thread has ended and been joined, or `limit` has passed.
// True when every thread ended.
bool close_and_wait(qtd::QtDisplay& display, std::chrono::milliseconds limit, int ask_every = 1);

// ~/.config/ordav/desktop-layout.ini, following XDG_CONFIG_HOME.
QString default_layout_path();

class Desktop {
 public:
  // `settings` names the host's settings file, handed to Init as its settings object.
  // `layout_file`, when given, is where the main window's size and place and the
  // panel's are remembered between runs (default_layout_path() for a person's runs).
  explicit Desktop(const std::string& settings_file, const QString& layout_file = {});
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Loads the module and calls Init, or says why it could not.
  base::Result<void> load(const std::string& module_path);
  // Names the module to load later: at load_deferred(), or at the latest when the
  // panel starts. A person's start paints the sign-in window without it.
  void defer_load(std::string module_path) { deferred_module_ = std::move(module_path); }
  // Loads the module named to defer_load, once, or says why it could not.
  base::Result<void> load_deferred();
  // Starts the navigation panel (TreeApp) on a new thread; its number, 0 if none.
  rt::ThreadNo start_panel();

  MainWindow& window() { return window_; }
  qtd::QtDisplay& display() { return *display_; }
  cl::INIClass& settings() { return settings_; }
  rt::ThreadNo panel_thread() const { return panel_thread_; }
  // The navigation panel's view; null until it has opened.
  qtd::WindowView* panel() const;
  // How many times thread 1 was told the panel opened.
  int panels_opened() const { return panels_opened_; }

  // What the menu entry does: event 99999 to the panel's thread.
  void show_panel();

  // "Ir a…": the palette over the panel's options as the panel has them now.
  Palette& palette() { return *palette_; }
  void open_palette();
  // Takes the panel's current rows into the palette's catalogue (built again only
  // when its options changed); false when there is no panel.
  bool palette_from_panel();
  // Starts an option of the panel as a double click on its row does, through the
  // panel's own thread, whether the panel shows or is put away.
  bool start_from_panel(int32_t row);
  // Pins or unpins an option for "Ir a…" (the user's own, kept by the security service).
  void pin_option(const std::string& key, bool pinned);
  // The main window as a person sees it, a floating panel drawn where it floats.
  QPixmap picture();

  // Closes every window, waits (serving the GUI meanwhile) for the runtime threads to
  // end, calls Kill and unloads. True when every thread ended.
  bool shut_down();

  // Shows the main window once the panel's widgets exist, so that it is drawn once,
  // whole, rather than empty and again with the panel; at the latest after a moment,
  // so that a panel that is slow or refused still leaves a window to look at.
  void show_when_ready();

  // Sizes and places the main window as it was last time, or to fit the screen.
  void restore_layout();
  // Remembers the main window's and the panel's size and place (done at shut_down).
  void save_layout();

  std::function<void()> on_panel_opened;
  // Told after any window's widgets exist and before they are first shown.
  std::function<void(qtd::WindowView&)> on_view_opened;

 private:
  // Told by the security service of the starts procedures ask about; a refusal is
  // shown on the GUI thread.
  class RefusalNotice final : public Kevo55::StartObserver {
   public:
    explicit RefusalNotice(MainWindow& window) : window_(window) {}
    void started(std::string_view, std::string_view, int64_t) override {}
    void refused(std::string_view procedure, std::string_view title, int64_t thread) override;

   private:
    MainWindow& window_;
    qtd::HandOff hand_off_;  // made on the GUI thread with the desktop
  };

  void take_notifications();
  void notified(rt::ThreadNo from, int32_t code, int32_t parameter);
  void view_opened(qtd::WindowView& view);
  void view_closed(int32_t window);
  void panel_shown_again();
  void place_panel();
  void watch_panel(QDockWidget* dock);
  void offer_pin_menu(qtd::WindowView& panel);

  cl::ErrorStatusClass status_;
  cl::ErrorClass errors_;
  cl::INIClass settings_;
  MainWindow window_;
  std::unique_ptr<qtd::QtDisplay> display_;
  std::unique_ptr<RefusalNotice> refusals_;
  std::unique_ptr<LoadedModule> module_ = std::make_unique<LoadedModule>();
  std::unique_ptr<Palette> palette_;
  // Procedures started from a panel, told by the trace on the starting thread and
  // handed to the GUI thread: they become the user's recent options.
  std::unique_ptr<qtd::HandOff> starts_;
  int start_listener_ = -1;
  QObject context_;
  QString layout_file_;
  std::string deferred_module_;  // to be loaded; "" when loaded or never named
  int panel_width_ = 0;          // docked, as the user left it
  QRect panel_floating_;         // floating, as the user left it
  rt::ThreadNo panel_thread_ = 0;
  rt::ThreadNo hidden_after_ = 0;  // the thread the panel hid itself after starting
  int panels_opened_ = 0;
  int32_t told_window_ = 0;  // the window the status bar last named as opened
  QString told_title_;
  bool shut_ = false;
  bool show_when_ready_ = false;
  bool place_pending_ = false;  // the panel's remembered size waits for it to show
  bool all_ended_ = false;
};

}  // namespace host
