#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "display/headless/headless_display.h"
#include "host/common/module_loader.h"
#include "host/common/trace_output.h"
#include "host/headless/headless.h"
#include "host/headless/scripted_host.h"
#include "runtime/display.h"
#include "runtime/trace.h"

namespace host {

namespace {

// A fault before the script runs (no script, no module): reported like a script
// error, at line 0.
int fail_early(const std::string& message) {
  rt::trace::Record record;
  record["event"] = "error";
  record["line"] = 0;
  record["message"] = message;
  rt::trace::emit(record);
  return 2;
}

// Says on standard error why the run failed, for the faults that leave no way to
// print an error record.
int fail_plainly(const std::string& message) {
  std::fprintf(stderr, "ordav-host: %s\n", message.c_str());
  return 2;
}

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

int headless_main(int argc, char** argv) {
  CLI::App app{
      "Runs a script of user actions against the navigation panel and prints what "
      "happens as JSON lines.",
      "ordav-host"};
  app.set_version_flag("--version", std::string("ordav-host ") + ORDAV_VERSION);
  bool headless = false;
  std::string script_path = "-";
  std::string module_path;
  app.add_flag("--headless", headless, "Run a script instead of the desktop")->required();
  app.add_option("script", script_path, "The script; standard input when absent or -");
  app.add_option("--module", module_path,
                 "The navigation module (default: ../lib/libordav.so "
                 "beside this program)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }
  // Checked before anything opens a file: the next file opened would get the closed
  // descriptor's number, and the records would be written into it.
  if (!is_open(STDOUT_FILENO))
    return fail_plainly("standard output is closed; the records would have nowhere to go");
  if (script_path == "-" && !is_open(STDIN_FILENO))
    return fail_plainly("standard input is closed; there is no script to read");

  // These live as long as the process: the module keeps pointers to the host's
  // objects, and the runtime may still reach the display and the listener while the
  // libraries are torn down at exit.
  static auto* watch = new TraceWatch;
  static auto* display = new rt::HeadlessDisplay;
  static auto* objects = new HostObjects;
  print_trace(stdout, *watch);
  rt::set_display(display);

  std::ifstream file;
  std::istream* script = &std::cin;
  if (script_path != "-") {
    // A folder opens like a file and reads as empty, which would pass for a script
    // that does nothing.
    std::error_code ec;
    if (std::filesystem::is_directory(script_path, ec))
      return fail_early("the script " + script_path + " is a folder, not a file");
    file.open(script_path, std::ios::binary);
    if (!file) return fail_early("cannot read the script " + script_path);
    script = &file;
  }

  LoadedModule module;
  if (const auto opened = module.open(module_path.empty() ? default_module_path() : module_path);
      !opened)
    return fail_early(opened.fault().text());

  ScriptedHost host(module, *display, *watch, *objects);
  const int status = host.run(*script);
  host.close_everything();
  host.leave_store();
  module.close();
  if (std::fflush(stdout) != 0) watch->note_write_error(errno);
  if (const int lost = watch->write_error(); lost != 0)
    return fail_plainly(std::string("the records could not be written to standard output: ") +
                        std::generic_category().message(lost));
  return status;
}

}  // namespace host
