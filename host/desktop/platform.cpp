#include "host/desktop/platform.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QScreen>
#include <QSocketNotifier>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace host {

namespace {

constexpr const char* kRescueVariable = "ORDAV_HOST_SCREEN_FAILED";

// The environment is read and changed here only on the main thread, before Qt or the
// runtime start threads of their own.
const char* env(const char* name) {
  return std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread yet
}
void set_env(const char* name, const char* value) {
  ::setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe): one thread yet
}
void unset_env(const char* name) {
  ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe): one thread yet
}

bool set_in_environment(const char* name) {
  const char* v = env(name);
  return v != nullptr && v[0] != '\0';
}

bool connects_local(const std::string& path) {
  for (bool abstract : {true, false}) {
    const std::size_t offset = abstract ? 1 : 0;  // abstract names start with a NUL
    sockaddr_un address{};
    // A name that does not fit the address names no server we could reach.
    if (offset + path.size() >= sizeof address.sun_path) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: let Qt try
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    if (connected) return true;
  }
  return false;
}

// A TCP connection to host:port within two seconds.
bool connects_tcp(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* a = found; a != nullptr && !connected; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      connected = ::poll(&p, 1, 2000) == 1 &&
                  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return connected;
}

// The folders Qt looks for platform plugins in, ours first as Qt does.
QStringList plugin_folders(const std::vector<char*>& qt_args) {
  QStringList folders;
  for (std::size_t i = 0; i + 1 < qt_args.size(); ++i) {
    if (std::string_view(qt_args[i]).ends_with("platformpluginpath"))
      folders << QString::fromLocal8Bit(qt_args[i + 1]);
  }
  if (const char* p = env("QT_QPA_PLATFORM_PLUGIN_PATH"))
    folders << QString::fromLocal8Bit(p).split(':', Qt::SkipEmptyParts);
  if (const char* p = env("QT_PLUGIN_PATH")) {
    for (const QString& f : QString::fromLocal8Bit(p).split(':', Qt::SkipEmptyParts))
      folders << f + "/platforms";
  }
  folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms";
  return folders;
}

// Whether a plugin for platform `name` is installed. Plugins are named after the
// platform they serve (libqxcb.so, libqwayland-egl.so); if Qt's naming changes, the
// rescue below still catches what this lets through.
bool plugin_exists(const QString& name, const std::vector<char*>& qt_args) {
  for (const QString& folder : plugin_folders(qt_args)) {
    if (!QDir(folder).entryList({"libq" + name + "*.so"}, QDir::Files).isEmpty()) return true;
  }
  return false;
}

bool wayland_answers() {
  const char* name = env("WAYLAND_DISPLAY");
  if (name == nullptr || name[0] == '\0') return false;
  std::string path = name;
  if (path[0] != '/') {
    const char* runtime = env("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0') return false;
    path = std::string(runtime) + "/" + path;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    ::close(fd);
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Why platform `name` cannot be opened here; empty when it can.
std::string cannot_open(const QString& name, const std::string& display,
                        const std::vector<char*>& qt_args) {
  if (!plugin_exists(name, qt_args))
    return "Qt has no platform plugin \"" + name.toStdString() + "\"";
  if (name == "xcb") {
    if (display.empty()) return "DISPLAY is not set";
    if (!x_server_answers(display.c_str())) return "no X server answers at DISPLAY=" + display;
  }
  if (name.startsWith("wayland") && !wayland_answers()) {
    return set_in_environment("WAYLAND_DISPLAY")
               ? std::string("no Wayland compositor answers at WAYLAND_DISPLAY=") +
                     env("WAYLAND_DISPLAY")
               : std::string("WAYLAND_DISPLAY is not set");
  }
  return {};
}

std::vector<std::string> rescue_argv;
bool rescue_armed = false;
QtMessageHandler handler_before_rescue = nullptr;

void run_again(const std::string& why) {
  set_env(kRescueVariable, why.c_str());
  std::vector<char*> argv;
  argv.reserve(rescue_argv.size() + 1);
  for (std::string& a : rescue_argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  ::execv("/proc/self/exe", argv.data());
  // Could not run again: what follows is the toolkit's own ending.
}

void rescue(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && rescue_armed) {
    rescue_armed = false;
    run_again(message.section('\n', 0, 0).toStdString());
  }
  if (handler_before_rescue != nullptr) {
    handler_before_rescue(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

QtMessageHandler handler_before_quiet = nullptr;
void offscreen_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints")) ||
      message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
    return;
  }
  if (handler_before_quiet != nullptr) {
    handler_before_quiet(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
}

}  // namespace

bool x_server_answers(const char* display) {
  const std::string d = display;
  const auto colon = d.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = d.substr(0, colon);
  const auto dot = d.find('.', colon);
  const std::string number =
      d.substr(colon + 1, dot == std::string::npos ? std::string::npos : dot - colon - 1);
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return false;
  if (host.rfind("unix/", 0) == 0) host.clear();
  if (host.rfind("tcp/", 0) == 0) host = host.substr(4);
  if (host.empty() || host == "unix") return connects_local("/tmp/.X11-unix/X" + number);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return connects_tcp(host, 6000 + std::stoi(number));
}

PlatformChoice choose_platform(std::vector<char*>& qt_args, bool scripted_run) {
  PlatformChoice choice;
  if (const char* failed = env(kRescueVariable)) {
    // A run before this one found the screen unusable.
    choice.why = std::string("Qt could not open the screen: ") + failed;
    unset_env(kRescueVariable);
    set_env("QT_QPA_PLATFORM", "offscreen");
  }

  // What was asked: -platform wins over QT_QPA_PLATFORM; -display over DISPLAY.
  std::string asked = set_in_environment("QT_QPA_PLATFORM") ? env("QT_QPA_PLATFORM") : "";
  std::string display = set_in_environment("DISPLAY") ? env("DISPLAY") : "";
  std::vector<std::size_t> platform_at;
  for (std::size_t i = 0; i + 1 < qt_args.size(); ++i) {
    const std::string_view a = qt_args[i];
    if (a == "-platform" || a == "--platform") {
      asked = qt_args[i + 1];
      platform_at.push_back(i);
    }
    if (a == "-display" || a == "--display") display = qt_args[i + 1];
  }
  if (!choice.why.empty()) {
    asked = "offscreen";
  }
  auto drop_platform_args = [&] {
    for (auto it = platform_at.rbegin(); it != platform_at.rend(); ++it)
      qt_args.erase(qt_args.begin() + static_cast<std::ptrdiff_t>(*it),
                    qt_args.begin() + static_cast<std::ptrdiff_t>(*it) + 2);
  };

  if (!asked.empty() && choice.why.empty()) {
    // Qt tries each of "a;b" in turn; "name:options" passes options to the plugin.
    std::string first_problem;
    for (const QString& entry : QString::fromStdString(asked).split(';', Qt::SkipEmptyParts)) {
      const std::string problem = cannot_open(entry.section(':', 0, 0), display, qt_args);
      if (problem.empty()) return choice;
      if (first_problem.empty()) first_problem = problem;
    }
    choice.why = first_problem.empty() ? "no platform named" : first_problem;
  } else if (choice.why.empty()) {
    // Nothing asked: a Wayland compositor if one answers and Qt can speak to it,
    // else the X server, else none.
    const std::string wayland = cannot_open("wayland", display, qt_args);
    const std::string x = cannot_open("xcb", display, qt_args);
    if (scripted_run) {
      set_env("QT_QPA_PLATFORM", "offscreen");
      return choice;
    }
    if (wayland.empty() && set_in_environment("WAYLAND_DISPLAY")) {
      set_env("QT_QPA_PLATFORM", "wayland");
      return choice;
    }
    if (x.empty()) {
      set_env("QT_QPA_PLATFORM", "xcb");
      return choice;
    }
    if (!set_in_environment("DISPLAY") && !set_in_environment("WAYLAND_DISPLAY")) {
      choice.why = "DISPLAY and WAYLAND_DISPLAY are not set";
    } else if (set_in_environment("DISPLAY")) {
      choice.why = x;
      if (set_in_environment("WAYLAND_DISPLAY")) choice.why = wayland + "; " + x;
    } else {
      choice.why = wayland;
    }
  }
  drop_platform_args();
  set_env("QT_QPA_PLATFORM", "offscreen");
  choice.fallback = !scripted_run;
  return choice;
}

void arm_platform_rescue(char** argv) {
  rescue_argv.clear();
  for (char** a = argv; *a != nullptr; ++a) rescue_argv.emplace_back(*a);
  rescue_armed = true;
  handler_before_rescue = qInstallMessageHandler(rescue);
}

void disarm_platform_rescue() {
  if (!rescue_armed) return;
  rescue_armed = false;
  qInstallMessageHandler(handler_before_rescue);
  // A platform that opened without a single screen (a frame buffer that is not
  // there, say) has nowhere to show a window either.
  if (QGuiApplication::primaryScreen() == nullptr &&
      QGuiApplication::platformName() != QLatin1String("offscreen"))
    run_again("the platform \"" + QGuiApplication::platformName().toStdString() +
              "\" has no screen");
}

void quieten_offscreen_notices() {
  handler_before_quiet = qInstallMessageHandler(offscreen_messages);
}

void close_on_signals(QMainWindow& window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, notifier] {
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(signal_pipe[0], &byte, 1);
    notifier->setEnabled(false);
    window.close();
    // The window may not have been shown yet, and closing a window never shown
    // ends no event loop.
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

}  // namespace host
