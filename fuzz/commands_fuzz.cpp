// The whole command layer of the scripted host: each input is a short script, run
// line by line against the navigation module on the headless display exactly as
// `ordav-host --headless` runs it, up to the first line it refuses. Then every
// window is closed and every thread joined, and the session is put back, so each
// input starts where the last one did.
//
// The module is loaded once per process: loading it for every input would spend
// the run in the dynamic linker. Its Init and Kill act once per load, so an input
// that says `init` after an earlier one did sees the module as initialised.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "display/headless/headless_display.h"
#include "host/common/module_loader.h"
#include "host/common/trace_output.h"
#include "host/headless/scripted_host.h"
#include "host/headless/tokenizer.h"
#include "modules/kevo55/kevo55.h"
#include "modules/rundel/rundel.h"
#include "runtime/display.h"
#include "runtime/thread.h"

namespace {

// Bounds that keep one input fast: a script of a few lines, each of a sensible length.
constexpr int kMostLines = 24;
constexpr std::size_t kLongestLine = 300;

struct Process {
  host::LoadedModule module;
  host::TraceWatch watch;
  host::HostObjects objects;
  std::unique_ptr<rt::HeadlessDisplay> display;
};

// Lives for the whole run: the runtime may reach the display and the trace listener
// while the libraries are torn down at exit.
Process& process() {
  static Process* const p = [] {
    auto* made = new Process;
    if (const auto opened = made->module.open(std::string(ORDAV_LIB_DIR) + "/libordav.so");
        !opened) {
      std::fprintf(stderr, "commands fuzz: %s\n", opened.fault().text().c_str());
      std::abort();  // before the first input: nothing to fuzz without the module
    }
    // Every record is printed as the host prints it, to nowhere: the printing path
    // with its clipping and its replacement of bad bytes runs on every input.
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) std::abort();
    host::print_trace(sink, made->watch);
    return made;
  }();
  return *p;
}

}  // namespace

// libFuzzer looks for leaks after every input whose allocations and frees do not
// balance, and handing work to other threads unbalances almost every input here:
// the scans took four fifths of the time. Leaks of the command layer are the
// AddressSanitizer suite's to find; here they are off unless asked for.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  bool asked = false;
  for (int i = 0; i < *argc; ++i) {
    args.push_back((*argv)[i]);
    if (std::string_view((*argv)[i]).starts_with("-detect_leaks=")) asked = true;
  }
  static char off[] = "-detect_leaks=0";
  if (!asked) args.push_back(off);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Process& p = process();
  // A new display for every input, so no answer queued by one script is left for the next.
  auto display = std::make_unique<rt::HeadlessDisplay>();
  rt::set_display(display.get());
  p.display = std::move(display);
  Rundel::reset_session();
  Kevo55::policy::reset();

  host::ScriptedHost scripted(p.module, *p.display, p.watch, p.objects);
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  try {
    // The host's own request is reset too: it outlives every script.
    scripted.run_line("session request=0");
    std::size_t begin = 0;
    for (int line = 0; line < kMostLines && begin < script.size(); ++line) {
      std::size_t end = script.find('\n', begin);
      if (end == std::string_view::npos) end = script.size();
      std::string_view text = script.substr(begin, end - begin);
      begin = end + 1;
      if (text.size() > kLongestLine) break;
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      scripted.run_line(text);
    }
  } catch (const host::ScriptError&) {
    // The host reports it and stops, as here.
  }
  scripted.close_everything();
  return 0;
}
