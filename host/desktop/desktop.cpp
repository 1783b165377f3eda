// ordav-host on the desktop: the command line, the screen (or the lack of one), the
// settings, and the run.
#include "host/desktop/desktop.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "display/qt/application.h"
#include "display/qt/text.h"
#include "host/common/module_loader.h"
#include "host/common/trace_output.h"
#include "host/desktop/capture.h"
#include "host/desktop/command_line.h"
#include "host/desktop/desktop_app.h"
#include "host/desktop/first_paint.h"
#include "host/desktop/platform.h"
#include "host/desktop/session.h"
#include "host/desktop/signin_session.h"
#include "host/desktop/single_instance.h"
#include "host/desktop/store_settings.h"
#include "menu/catalogue.h"
#include "runtime/trace.h"
#include "security/address.h"

namespace host {

namespace {

QString title_of(const std::string& application) {
  QString t = QString::fromStdString(application).trimmed().toLower();
  if (!t.isEmpty()) t[0] = t[0].toUpper();
  return t.isEmpty() ? QString("Corvena") : t;
}

// The session from the settings file, then the command line.
base::Result<void> read_session(const Command& c, const std::string& settings_file,
                                Session& session) {
  if (c.settings && !QFileInfo::exists(qtd::from_runtime(settings_file)))
    return base::Fault{"--settings " + settings_file, "no such file"};
  cl::INIClass reader;
  reader.Init(settings_file);
  std::vector<std::string> warnings;
  if (auto read = read_settings(reader, session, &warnings); !read) return read;
  for (const std::string& w : warnings) std::fprintf(stderr, "ordav-host: %s\n", w.c_str());
  return apply_command(c, session);
}

// The demonstration mode answers every question itself, so it may not run where a
// store decides: at a PostgreSQL address that the settings name, or over a store file
// that exists.
base::Result<void> refuse_demonstration_over_a_store(const StoreSettings& store) {
  sec::StoreAddress address;
  try {
    address = sec::parse_address(store.address);
  } catch (const std::exception& e) {
    return base::Fault{"", e.what()};
  }
  const std::string at = address.target.empty() ? sec::default_sqlite_path() : address.target;
  std::error_code ignored;
  if (address.backend == sec::Backend::PostgreSQL || std::filesystem::exists(at, ignored)) {
    return base::Fault{"--demo refused",
                       "a security store is in use at " +
                           (address.backend == sec::Backend::PostgreSQL ? address.display() : at) +
                           " (the demonstration mode would answer in its place); sign in instead"};
  }
  return base::Done();
}

// The store from the system-wide files, the user's, then --store. The runs without a person use no
// configured store; the demonstration mode uses none either, and is refused where one is in use.
base::Result<void> read_store(const Command& c, const std::string& settings_file,
                              StoreSettings& store) {
  if (c.scripted_run() && !c.demo) return base::Done();
  std::vector<std::string> warnings;
  auto read = read_store_settings(system_settings_files(), settings_file, store, warnings);
  for (const std::string& w : warnings) std::fprintf(stderr, "ordav-host: %s\n", w.c_str());
  if (!read) return read;
  if (auto applied = apply_store_option(c.store, store); !applied) return applied;
  if (c.demo) return refuse_demonstration_over_a_store(store);
  return base::Done();
}

// A user the security service refuses gets no panel: say so, and let the scripted
// runs finish rather than wait for it.
void watch_for_a_refused_panel(Desktop& desktop, bool scripted_run) {
  auto* watch = new QTimer(&desktop.window());
  watch->setInterval(100);
  QObject::connect(watch, &QTimer::timeout, &desktop.window(), [&desktop, watch, scripted_run] {
    if (desktop.panels_opened() > 0) {
      watch->stop();
      return;
    }
    // Nobody has signed in yet: there is no panel to watch.
    if (desktop.panel_thread() == 0 || rt::is_running(desktop.panel_thread())) return;
    watch->stop();
    desktop.window().show_notice("El usuario no puede abrir el panel de navegación");
    std::fprintf(stderr,
                 "ordav-host: the navigation panel did not open (is the user permitted %s?)\n",
                 menu::procedure::OrdavTreeApp);
    if (scripted_run) QCoreApplication::exit(3);
  });
  watch->start();
}

// Reads the module's artwork once on a thread of its own while the GUI thread sets up
// fonts and the main window: the image plugins are loaded and the files are in the
// page cache by the time the panel's widgets ask for them. What is read is thrown
// away; the display decodes its own copies.
std::jthread warm_artwork(const std::string& module_path) {
  const QString folder = QFileInfo(QString::fromLocal8Bit(module_path.c_str())).absolutePath();
  return std::jthread([folder] {
    for (const QFileInfo& f : QDir(folder).entryInfoList({"*.ico", "*.cur"}, QDir::Files)) {
      QImageReader reader(f.absoluteFilePath(), f.suffix().toLower().toLatin1());
      static_cast<void>(reader.read());
    }
  });
}

// Runs `then` once, from the event loop, after `widget` was first painted.
void after_first_paint(QWidget* widget, std::function<void()> then) {
  class Watch final : public QObject {
   public:
    Watch(QWidget* w, std::function<void()> f) : QObject(w), then_(std::move(f)) {
      w->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
      if (e->type() == QEvent::Paint) {
        watched->removeEventFilter(this);
        QTimer::singleShot(0, watched, std::move(then_));
        deleteLater();
      }
      return false;
    }

   private:
    std::function<void()> then_;
  };
  new Watch(widget, std::move(then));
}

// Starts the panel at once in the demonstration mode, or for a run without a person
// after signing in a demonstration user of a throwaway store; otherwise shows the
// sign-in window, which starts it. False when nothing can start.
bool start_session(Desktop& desktop, const Command& c, const StoreSettings& store,
                   std::unique_ptr<StoreSignIn>& sign_in) {
  if (c.demo) return desktop.start_panel() != 0;
  sign_in = std::make_unique<StoreSignIn>(desktop, store.address, store.may_create);
  // The cold-start measure times the panel from here, after the one password check.
  if (c.first_paint) sign_in->on_accepted = [] { report_line("signed in"); };
  if (c.scripted_run()) {
    if (std::string failure = sign_in->sign_in_demonstration(); !failure.empty()) {
      std::fprintf(stderr, "ordav-host: the demonstration store: %s\n", failure.c_str());
      return false;
    }
    return desktop.panel_thread() != 0;
  }
  sign_in->on_quit = [&desktop] { desktop.window().close(); };
  sign_in->show();
  return true;
}

}  // namespace

namespace {

// Says what a run without a screen does instead; the fallback tours offscreen.
void tell_about_the_platform(const PlatformChoice& platform, Command& c) {
  if (platform.fallback) {
    c.tour = default_tour_folder().toStdString();
    std::printf("ordav-host: no display here (%s); touring the panel offscreen into %s\n",
                platform.why.c_str(), c.tour->c_str());
    std::fflush(stdout);
  } else if (!platform.why.empty()) {
    std::printf("ordav-host: no display here (%s); working offscreen\n", platform.why.c_str());
    std::fflush(stdout);
  }
}

// The names the desktop knows the application by, and Qt's Spanish texts.
void name_the_application(QApplication& app, int argc, char** argv) {
  // The application names itself Corvena: the window class (WM_CLASS "ordav-host",
  // "Corvena", which the desktop entry's StartupWMClass matches), the name window
  // titles end with, and the desktop entry it was started from.
  QApplication::setApplicationName("Corvena");
  QGuiApplication::setApplicationDisplayName("Corvena");
  QGuiApplication::setDesktopFileName("org.ordav.Ordav");
  QApplication::setApplicationVersion(ORDAV_VERSION);
  if (!qtd::set_up_application(app, {qtd::asks_for_style(argc, argv)}))
    std::fprintf(stderr, "ordav-host: Qt's Spanish texts are not installed; they stay English\n");
}

// A person's start on a display that has a desktop already brings that one forward
// and ends here: true when it did. A start that cannot tell says why and opens its
// own desktop.
bool forwarded_to_the_running_desktop(RunningInstance& instance) {
  const DisplayName display = current_display();
  if (display.kind.isEmpty()) return false;  // no display to share (offscreen)
  const RunningInstance::Claim claim =
      instance.claim(instance_name(display.kind, display.display), startup_token());
  if (claim.outcome == RunningInstance::Outcome::Forwarded) {
    std::printf(
        "ordav-host: Corvena is already open on this display (%s); it was brought to the "
        "front (--new-instance opens another)\n",
        display.display.toLocal8Bit().constData());
    return true;
  }
  if (claim.outcome == RunningInstance::Outcome::Alone) {
    std::fprintf(stderr,
                 "ordav-host: a desktop already open on this display cannot be found: %s; "
                 "this one opens on its own\n",
                 claim.why.toLocal8Bit().constData());
  }
  return false;
}

// The desktop's run, from loading the module to the end of the event loop: the
// exit status.
int run_desktop(Desktop& desktop, const Command& c, const StoreSettings& store,
                const std::string& module_path, bool person, std::jthread& warming,
                const PlatformChoice& platform, const char* program,
                std::unique_ptr<StoreSignIn>& sign_in) {
  int status = 0;
  if (person) desktop.defer_load(module_path);
  if (const auto loaded = person ? base::Done() : desktop.load(module_path); !loaded) {
    std::fprintf(stderr, "ordav-host: %s\n", loaded.fault().text().c_str());
    status = 1;
  } else {
    if (c.first_paint) report_first_paint(desktop);
    close_on_signals(desktop.window());
    desktop.restore_layout();
    // A person signs in on the main window; the runs without one show it with the
    // panel, once.
    if (c.demo || c.scripted_run()) {
      desktop.show_when_ready();
    } else {
      desktop.window().show();
    }
    if (!start_session(desktop, c, store, sign_in)) {
      std::fprintf(stderr, "ordav-host: the navigation panel's thread could not be started\n");
      status = 1;
    } else {
      if (person) {
        after_first_paint(sign_in->window(), [&desktop, &warming, &module_path] {
          warming = warm_artwork(module_path);
          if (const auto later = desktop.load_deferred(); !later) {
            std::fprintf(stderr, "ordav-host: %s\n", later.fault().text().c_str());
            QCoreApplication::exit(1);
          }
        });
        // Watching after the load's watch, the measure sees the paint first (the
        // last filter installed is the first asked), so it counts what the sign-in
        // window needed and no more.
        if (c.signin_paint) new FirstPaint(sign_in->window());
      }
      watch_for_a_refused_panel(desktop, c.scripted_run());
      base::Partial<QStringList> captured;
      if (c.screenshot || c.tour) capture_when_open(desktop, c, captured);
      status = QApplication::exec();
      if (!captured) std::fprintf(stderr, "ordav-host: %s\n", captured.stopped->text().c_str());
      for (const QString& file : captured.done)
        std::printf("  %s\n", file.toLocal8Bit().constData());
      if (platform.fallback) {
        std::printf(
            "To use the window itself: xvfb-run -a %s   (or QT_QPA_PLATFORM=vnc %s, "
            "then a VNC viewer on localhost:5900)\n",
            program, program);
      }
    }
  }
  return status;
}

// A trace with records missing is no trace: the run fails and says why.
void close_trace(const Command& c, std::FILE* trace_file, TraceWatch& watch, int& status) {
  if (std::fclose(trace_file) != 0) watch.note_write_error(errno);
  if (const int lost = watch.write_error(); lost != 0) {
    std::fprintf(stderr, "ordav-host: --trace %s: the records could not be written: %s\n",
                 c.trace.c_str(), std::generic_category().message(lost).c_str());
    if (status == 0) status = 1;
  }
}

}  // namespace

int desktop_main(int argc, char** argv) {
  CommandLine line = parse_command_line(argc, argv);
  if (line.exit) return *line.exit;
  Command& c = line.command;

  Session session;
  StoreSettings store;
  const std::string settings_file = c.settings.value_or(default_settings_path());
  // In this order, each only once the one before it is done: a fault is a usage error.
  const std::function<base::Result<void>()> steps[] = {
      [&] { return read_session(c, settings_file, session); },
      [&] { return refuse_hand_set_session(c, settings_file); },
      [&] { return read_store(c, settings_file, store); },
  };
  for (const auto& step : steps) {
    if (const auto done = step(); !done) {
      std::fprintf(stderr, "ordav-host: %s\n", done.fault().text().c_str());
      return kUsageError;
    }
  }

  // Without a screen the host still shows what it does: the tour, offscreen.
  const PlatformChoice platform = choose_platform(line.qt_args, c.scripted_run());
  tell_about_the_platform(platform, c);

  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet
  if (const char* qpa = std::getenv("QT_QPA_PLATFORM");
      qpa != nullptr && std::string_view(qpa) == "offscreen") {
    quieten_offscreen_notices();
  }
  arm_platform_rescue(argv);
  int qt_argc = static_cast<int>(line.qt_args.size());
  line.qt_args.push_back(nullptr);
  QApplication app(qt_argc, line.qt_args.data());
  disarm_platform_rescue();
  const std::string module_path = c.module.empty() ? default_module_path() : c.module;
  // A person's start shows the sign-in window first, and the module and its artwork
  // are not needed before someone has signed in: they are loaded once the window has
  // been painted, while the person types.
  const bool person = !c.demo && !c.scripted_run();
  std::jthread warming;
  if (!person) warming = warm_artwork(module_path);
  name_the_application(app, argc, argv);
  // One desktop per person and display; the runs without a person claim nothing.
  RunningInstance instance;
  if (!c.scripted_run() && !c.new_instance && forwarded_to_the_running_desktop(instance)) return 0;

  std::FILE* trace_file = nullptr;
  TraceWatch watch;
  int trace_listener = -1;
  if (!c.trace.empty()) {
    trace_file = std::fopen(c.trace.c_str(), "w");
    if (trace_file == nullptr) {
      std::fprintf(stderr, "ordav-host: --trace %s: cannot be written\n", c.trace.c_str());
      return kUsageError;
    }
    trace_listener = print_trace(trace_file, watch);
  }

  int status = 0;
  {
    // A person's runs remember the layout; scripted runs show the designed one, so
    // their pictures are the same everywhere.
    Desktop desktop(settings_file,
                    c.scripted_run() || platform.fallback ? QString() : default_layout_path());
    if (c.demo) {
      desktop.window().store_in_use = [] { return QString("ninguno (modo de demostración)"); };
      // Nobody mistakes it for a session a store decides.
      desktop.window().setWindowTitle(title_of(session.application) + " - DEMOSTRACIÓN");
      session.apply();
    }
    // The later start's token is not needed on X11, where the window managers honour an
    // application's own request to be activated; Qt 6.4 has no way to hand one to a
    // Wayland compositor, which decides there by itself.
    instance.on_activate = [&desktop](const QString&) { desktop.window().come_forward(); };
    // The sign-in outlives the run: it signs out only after the desktop has shut down.
    std::unique_ptr<StoreSignIn> sign_in;
    status =
        run_desktop(desktop, c, store, module_path, person, warming, platform, argv[0], sign_in);
    instance.on_activate = nullptr;
    if (!desktop.shut_down() && status == 0) status = 1;
  }
  if (trace_listener != -1) rt::trace::unlisten(trace_listener);
  if (trace_file != nullptr) close_trace(c, trace_file, watch, status);
  return status;
}

}  // namespace host
