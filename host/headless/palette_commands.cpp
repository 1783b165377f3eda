// The keyboard palette driven from a script: `palette TEXT` types TEXT into it over the
// panel in front and prints the ranked rows; `palette-accept [N]` accepts row N of that
// list (default the first), which reaches the panel as a double click on the option's
// row does, whether the panel shows or is put away.
#include "host/common/palette_catalogue.h"
#include "host/headless/arguments.h"
#include "host/headless/scripted_host.h"
#include "interfaces/panel.h"
#include "runtime/thread.h"
#include "runtime/trace.h"

namespace host {

namespace {

// The palette's list holds ten rows; a query is as long as a field can hold.
constexpr std::size_t kPaletteRows = 10;
constexpr std::size_t kLongestQuery = 255;

}  // namespace

void ScriptedHost::cmd_palette(const Words& args) {
  const std::string& query =
      args.empty() ? std::string() : read_text(args[0], "the text", kLongestQuery);
  const rt::ThreadNo thread = tree_thread();
  const auto window = window_of(thread);
  palette_.update(control(window, Ordav::Field::LIST1).rows);
  palette_shown_.clear();
  palette_thread_ = thread;
  rt::trace::Record rows = rt::trace::Record::array();
  for (const std::size_t i : palette_.rank(query, kPaletteRows)) {
    const PaletteEntry& e = palette_.entries()[i];
    palette_shown_.push_back(e);
    rows.push_back(
        {{"text", e.text}, {"path", joined_path(e.path)}, {"key", e.key}, {"row", e.row}});
  }
  rt::trace::Record record;
  record["event"] = "palette";
  record["query"] = query;
  record["rows"] = rows;
  rt::trace::emit(record);
}

void ScriptedHost::cmd_palette_accept(const Words& args) {
  if (palette_shown_.empty())
    throw ScriptError("the palette shows no row: type into it first with palette TEXT");
  const auto n = static_cast<std::size_t>(
      args.empty() ? 1
                   : read_number(args[0], "the palette row", 1,
                                 static_cast<int64_t>(palette_shown_.size())));
  if (!rt::is_running(palette_thread_))
    throw ScriptError("the panel the palette was over has closed");
  const rt::WindowSnapshot window = window_of(palette_thread_);
  const PaletteEntry chosen = palette_shown_[n - 1];
  palette_shown_.clear();  // Enter closes the palette
  send(window, rt::user_input(rt::Input::Kind::Activate, Ordav::Field::LIST1, chosen.row));
}

}  // namespace host
