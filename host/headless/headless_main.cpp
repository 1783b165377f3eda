#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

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

}  // namespace

int headless_main(int argc, char** argv) {
  CLI::App app{
      "Runs a script of user actions against the navigation panel and prints what "
      "happens as JSON lines.",
      "ordav-host"};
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
    file.open(script_path, std::ios::binary);
    if (!file) return fail_early("cannot read the script " + script_path);
    script = &file;
  }

  LoadedModule module;
  std::string error;
  if (!module.open(module_path.empty() ? default_module_path() : module_path, error))
    return fail_early(error);

  ScriptedHost host(module, *display, *watch, *objects);
  const int status = host.run(*script);
  host.close_everything();
  module.close();
  return status;
}

}  // namespace host
