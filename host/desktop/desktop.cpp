// ordav-host on the desktop: options, the screen (or the lack of one), and the run.
#include "host/desktop/desktop.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "display/qt/text.h"
#include "display/qt/tree_list.h"
#include "host/desktop/desktop_app.h"
#include "host/desktop/session.h"
#include "host/desktop/tour.h"
#include "host/headless/module_loader.h"
#include "host/headless/trace_output.h"
#include "runtime/trace.h"

namespace host {

namespace {

// Offscreen, the toolkit tells about things a person cannot act on (the offscreen
// platform cannot size windows by hints; no per-user runtime folder); everything
// else it says still goes through.
QtMessageHandler previous_handler = nullptr;
void OffscreenMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints")) ||
      message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
    return;
  }
  if (previous_handler != nullptr) {
    previous_handler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}
void QuietenOffscreenNotices() { previous_handler = qInstallMessageHandler(OffscreenMessages); }

// Qt's own command-line options, and whether each takes a value. They go to
// QApplication; the rest are ours.
struct QtOption {
  const char* name;
  bool value;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"display", true},         {"geometry", true},
    {"qwindowgeometry", true}, {"qwindowtitle", true},
    {"qwindowicon", true},     {"style", true},
    {"stylesheet", true},      {"session", true},
    {"reverse", false},        {"nograb", false},
    {"dograb", false},         {"sync", false},
    {"widgetcount", false},
};

const QtOption* qt_option(const char* arg) {
  if (arg[0] != '-') return nullptr;
  const char* name = arg[1] == '-' ? arg + 2 : arg + 1;
  for (const QtOption& o : kQtOptions) {
    if (std::strcmp(name, o.name) == 0) return &o;
  }
  return nullptr;
}

bool set_in_environment(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0';
}

// Whether an X server answers at a local DISPLAY (":0", "unix:0.0"); a DISPLAY left
// over from a session that has ended would otherwise make the toolkit give up. A
// display on another host is taken on trust.
bool x_server_answers(const char* display) {
  std::string d = display;
  if (d.rfind("unix:", 0) == 0) d = d.substr(4);
  if (d.empty() || d[0] != ':') return true;
  const std::string number =
      d.substr(1, d.find('.') == std::string::npos ? std::string::npos : d.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
  const std::string path = "/tmp/.X11-unix/X" + number;
  for (bool abstract : {true, false}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;  // abstract names start with a NUL
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    if (connected) return true;
  }
  return false;
}

struct Command {
  std::optional<std::string> user, group, application, hide_tree, floating, version, rights,
      control_security;
  std::vector<std::string> deny, scc;
  std::optional<std::string> settings;
  std::string screenshot, tour, module, trace;
  bool first_paint = false;
};

// Checks every value given on the command line and lays it over the session.
std::string apply_command(const Command& c, Session& s) {
  const std::pair<const char*, const std::optional<std::string>*> singles[] = {
      {"user", &c.user},
      {"group", &c.group},
      {"application", &c.application},
      {"hide_tree", &c.hide_tree},
      {"floating", &c.floating},
      {"version", &c.version},
      {"rights", &c.rights},
      {"control_security", &c.control_security}};
  for (const auto& [name, value] : singles) {
    if (!*value) continue;
    if (std::string problem = check_value(name, **value); !problem.empty()) {
      std::string option = name;
      for (char& ch : option) ch = ch == '_' ? '-' : ch;
      if (option == "version") option = "version-text";
      return "--" + option + " " + problem;
    }
  }
  for (const std::string& key : c.deny) {
    if (std::string problem = check_value("deny", key); !problem.empty())
      return "--deny '" + key + "' " + problem;
  }
  for (const std::string& answer : c.scc) {
    if (std::string problem = check_value("scc", answer); !problem.empty())
      return "--scc '" + answer + "' " + problem;
  }
  if (c.user) s.user = *c.user;
  if (c.group) s.group = *c.group;
  if (c.application) s.application = *c.application;
  if (c.hide_tree) s.hide_tree = *c.hide_tree;
  if (c.floating) s.floating = *c.floating;
  if (c.version) s.version = *c.version;
  if (c.rights) s.rights = *c.rights;
  if (c.control_security) s.control_security = *c.control_security;
  for (const std::string& key : c.deny) s.denied.push_back(key);
  for (const std::string& answer : c.scc) s.controls.push_back(*parse_control_answer(answer));
  return {};
}

QString title_of(const std::string& application) {
  QString t = qtd::from_runtime(application).trimmed().toLower();
  if (!t.isEmpty()) t[0] = t[0].toUpper();
  return t.isEmpty() ? QString("Corvena") : t;
}

// Ctrl+C or a polite kill closes the main window as the user would, so every window
// closes and the module is shut down. The handler only writes a byte; the GUI thread
// reads it.
int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
}

void close_on_signals(QMainWindow& window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, notifier] {
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(signal_pipe[0], &byte, 1);
    notifier->setEnabled(false);
    window.close();
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Prints "painted" once the panel's tree has been painted with its rows, then ends
// the run: the benchmark's measure of a cold start.
class FirstPaint final : public QObject {
 public:
  explicit FirstPaint(qtd::ListControl* list) : QObject(list), list_(list) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && !done_ && list_->rows().count() > 0) {
      done_ = true;
      QTimer::singleShot(0, [] {
        std::fputs("painted\n", stdout);
        std::fflush(stdout);
        QCoreApplication::exit(0);
      });
    }
    return false;
  }

 private:
  qtd::ListControl* list_;
  bool done_ = false;
};

}  // namespace

int desktop_main(int argc, char** argv) {
  std::vector<char*> ours{argv[0]};
  std::vector<char*> qt{argv[0]};
  bool platform_given = set_in_environment("QT_QPA_PLATFORM");
  for (int i = 1; i < argc; ++i) {
    if (const QtOption* o = qt_option(argv[i])) {
      if (std::strcmp(o->name, "platform") == 0) platform_given = true;
      qt.push_back(argv[i]);
      if (o->value && i + 1 < argc) qt.push_back(argv[++i]);
    } else {
      ours.push_back(argv[i]);
    }
  }

  CLI::App cli{"ordav-host: the Corvena salary-analysis application, with its navigation panel."};
  cli.footer(
      "Session and security options may also come from the settings file (INI):\n"
      "  [session]  user= group= application= hide_tree= floating= version= rights=\n"
      "  [security] deny=KEY;KEY  control_security=  scc=CONTROL=XY;CONTROL=XY\n"
      "The command line wins over the file. Qt's own options (-platform NAME, -style NAME,\n"
      "-display NAME, ...) go to Qt. Without a display the host runs its tour offscreen.\n"
      "ordav-host --headless [SCRIPT] runs the scripted host instead.");
  Command c;
  cli.add_option("--user", c.user, "signed-in user (default ADMIN; at most 30 characters)");
  cli.add_option("--group", c.group, "the user's group (at most 4 characters)");
  cli.add_option("--application", c.application, "application code (default CORVENA)");
  cli.add_option("--hide-tree", c.hide_tree, "1: the panel hides itself after a start (default 0)");
  cli.add_option("--floating", c.floating,
                 "S: the panel opens floating; N: docked left (default N)");
  cli.add_option("--version-text", c.version, "version text shown in the security question");
  cli.add_option("--rights", c.rights,
                 "four 0/1 digits: add, modify, delete, view only (default 1110)");
  cli.add_option("--deny", c.deny,
                 "a procedure key the user may not run (repeatable), e.g. HILN:GENAYUDA");
  cli.add_option("--control-security", c.control_security,
                 "what the security service says of control security for the panel (1: defined)");
  cli.add_option("--scc", c.scc,
                 "one control's security answer, CONTROL=XY (repeatable), e.g. ?Button7=1D");
  cli.add_option("--settings", c.settings,
                 "settings file (default " + default_settings_path() + ")");
  cli.add_option("--screenshot", c.screenshot,
                 "open, save the main window with the panel as PNG, exit");
  cli.add_option("--tour", c.tour,
                 "run the tour (open, expand, search, launch) offscreen into DIR");
  cli.add_option("--module", c.module,
                 "the navigation module to load (default beside the program)");
  cli.add_option("--trace", c.trace,
                 "write what crosses the module's boundary to FILE as JSON lines");
  cli.add_flag("--first-paint", c.first_paint, "print 'painted' once the panel is drawn, then exit")
      ->group("");
  try {
    cli.parse(static_cast<int>(ours.size()), ours.data());
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }

  Session session;
  const std::string settings_file = c.settings.value_or(default_settings_path());
  if (c.settings && !QFileInfo::exists(qtd::from_runtime(settings_file))) {
    std::fprintf(stderr, "ordav-host: --settings %s: no such file\n", settings_file.c_str());
    return 2;
  }
  {
    cl::INIClass reader;
    reader.Init(settings_file);
    if (std::string error = read_settings(reader, session); !error.empty()) {
      std::fprintf(stderr, "ordav-host: %s\n", error.c_str());
      return 2;
    }
  }
  if (std::string error = apply_command(c, session); !error.empty()) {
    std::fprintf(stderr, "ordav-host: %s\n", error.c_str());
    return 2;
  }

  // Without a screen the host still shows what it does: the tour, offscreen.
  bool fallback = false;
  const bool scripted_run = !c.screenshot.empty() || !c.tour.empty() || c.first_paint;
  if (!platform_given) {
    const bool x = set_in_environment("DISPLAY");
    const bool x_dead = x && !x_server_answers(std::getenv("DISPLAY"));
    const bool screen = (x && !x_dead) || set_in_environment("WAYLAND_DISPLAY");
    // Before the toolkit and any thread exist.
    if (scripted_run || !screen)
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);  // NOLINT(concurrency-mt-unsafe)
    if (!screen && !scripted_run) {
      fallback = true;
      c.tour = "out/tour";
      const std::string why =
          x_dead ? std::string("no X server answers at DISPLAY=") + std::getenv("DISPLAY")
                 : std::string("DISPLAY and WAYLAND_DISPLAY are not set");
      std::printf("ordav-host: no display here (%s); touring the panel offscreen into %s\n",
                  why.c_str(),
                  QDir(QString::fromStdString(c.tour)).absolutePath().toLocal8Bit().constData());
      std::fflush(stdout);
    }
  }

  if (const char* platform = std::getenv("QT_QPA_PLATFORM");
      platform != nullptr && std::string_view(platform) == "offscreen") {
    QuietenOffscreenNotices();
  }
  int qt_argc = static_cast<int>(qt.size());
  qt.push_back(nullptr);
  QApplication app(qt_argc, qt.data());
  QApplication::setStyle(QStyleFactory::create("Fusion"));

  std::FILE* trace_file = nullptr;
  TraceWatch watch;
  int trace_listener = -1;
  if (!c.trace.empty()) {
    trace_file = std::fopen(c.trace.c_str(), "w");
    if (trace_file == nullptr) {
      std::fprintf(stderr, "ordav-host: --trace %s: cannot be written\n", c.trace.c_str());
      return 2;
    }
    trace_listener = print_trace(trace_file, watch);
  }

  int status = 0;
  {
    Desktop desktop(settings_file);
    desktop.window().setWindowTitle(title_of(session.application));
    session.apply();
    std::string error;
    if (!desktop.load(c.module.empty() ? default_module_path() : c.module, error)) {
      std::fprintf(stderr, "ordav-host: %s\n", error.c_str());
      status = 1;
    } else {
      if (c.first_paint) {
        desktop.display().on_opened = [&desktop](qtd::WindowView& view) {
          if (view.thread() != desktop.panel_thread()) return;
          if (auto* list = dynamic_cast<qtd::ListControl*>(view.control("?LIST1")))
            list->viewport()->installEventFilter(new FirstPaint(list));
        };
      }
      close_on_signals(desktop.window());
      desktop.window().show();
      const rt::ThreadNo panel = desktop.start_panel();
      if (panel == 0) {
        std::fprintf(stderr, "ordav-host: the navigation panel's thread could not be started\n");
        status = 1;
      } else {
        // A user the security service refuses gets no panel: say so, and let the
        // scripted runs finish rather than wait for it.
        auto* watch_panel = new QTimer(&desktop.window());
        watch_panel->setInterval(100);
        QObject::connect(
            watch_panel, &QTimer::timeout, &desktop.window(), [&desktop, watch_panel, &c] {
              if (desktop.panels_opened() > 0) {
                watch_panel->stop();
                return;
              }
              if (rt::is_running(desktop.panel_thread())) return;
              watch_panel->stop();
              desktop.window().show_notice("El usuario no puede abrir el panel de navegacion");
              std::fprintf(stderr,
                           "ordav-host: the navigation panel did not open (is the user "
                           "permitted Ordav:TreeApp?)\n");
              if (!c.screenshot.empty() || !c.tour.empty() || c.first_paint)
                QCoreApplication::exit(3);
            });
        watch_panel->start();

        QStringList written;
        QString tour_error;
        if (!c.screenshot.empty() || !c.tour.empty()) {
          desktop.on_panel_opened = [&] {
            if (desktop.panels_opened() != 1) return;  // the first opening only
            QMetaObject::invokeMethod(
                &desktop.window(),
                [&] {
                  if (!c.screenshot.empty()) {
                    desktop.display().settle();
                    const QString file = QString::fromLocal8Bit(c.screenshot.c_str());
                    if (save_picture(desktop, file)) {
                      written << QFileInfo(file).absoluteFilePath();
                    } else {
                      tour_error = "cannot write " + file;
                    }
                  }
                  if (!c.tour.empty() && tour_error.isEmpty()) {
                    written << run_tour(desktop, QString::fromLocal8Bit(c.tour.c_str()),
                                        tour_error);
                  }
                  QCoreApplication::exit(tour_error.isEmpty() ? 0 : 1);
                },
                Qt::QueuedConnection);
          };
        }
        status = QApplication::exec();
        if (!tour_error.isEmpty())
          std::fprintf(stderr, "ordav-host: %s\n", tour_error.toLocal8Bit().constData());
        for (const QString& file : written) std::printf("  %s\n", file.toLocal8Bit().constData());
        if (fallback) {
          std::printf(
              "To use the window itself: xvfb-run -a %s   (or QT_QPA_PLATFORM=vnc %s, "
              "then a VNC viewer on localhost:5900)\n",
              argv[0], argv[0]);
        }
      }
    }
    if (!desktop.shut_down() && status == 0) status = 1;
  }
  if (trace_listener != -1) rt::trace::unlisten(trace_listener);
  if (trace_file != nullptr) std::fclose(trace_file);
  return status;
}

}  // namespace host
