// The keyboard palette driven from a script, as the desktop's palette is driven from
// the keyboard: `palette TEXT` types TEXT into it over the panel in front and prints
// the rows it shows (the user's pinned and recent options first on an empty query,
// and the best refused match last where the application shows refused options);
// `palette-accept [N]` presses Enter on row N (default the first), which starts the
// option through the panel as a double click on its row does, or, on a refused row,
// asks for access; `palette-pin [N]` pins the row, or unpins it, as Ctrl+Shift+F does.
#include "host/common/palette_catalogue.h"
#include "host/headless/arguments.h"
#include "host/headless/scripted_host.h"
#include "interfaces/panel.h"
#include "modules/kevo55/store_session.h"
#include "runtime/fixed_text.h"
#include "runtime/thread.h"
#include "runtime/trace.h"

namespace host {

namespace {

// The palette's list holds ten rows; a query is as long as a field can hold.
constexpr std::size_t kPaletteRows = 10;
constexpr std::size_t kLongestQuery = 255;

PaletteMarks user_marks() {
  const sec::OptionMarks m = Kevo55::store::option_marks();
  return {m.favourites, m.recents};
}

}  // namespace

void ScriptedHost::cmd_palette(const Words& args) {
  const std::string& query =
      args.empty() ? std::string() : read_text(args[0], "the text", kLongestQuery);
  const rt::ThreadNo thread = tree_thread();
  const auto window = window_of(thread);
  PaletteCatalogue::Aliases aliases = store_aliases();
  palette_.set_aliases(aliases);
  palette_.update(control(window, Ordav::Field::LIST1).rows);
  palette_refused_.set_entries(refused_options(palette_.entries()));
  palette_refused_.set_aliases(std::move(aliases));
  palette_query_ = query;
  palette_thread_ = thread;
  show_palette();
}

// Ranks for what was typed and prints the rows as the palette shows them.
void ScriptedHost::show_palette() {
  const PaletteMarks marks = user_marks();
  palette_shown_.clear();
  rt::trace::Record rows = rt::trace::Record::array();
  for (const PaletteRow& r :
       palette_rows(palette_, palette_refused_, palette_query_, marks, kPaletteRows)) {
    const PaletteEntry& e = *r.entry;
    palette_shown_.push_back(e);
    rt::trace::Record row{{"text", e.text},
                          {"path", joined_path(e.path)},
                          {"key", e.key},
                          {"row", e.row},
                          {"pinned", r.pinned}};
    if (!e.refused.empty()) row["refused"] = e.refused;
    rows.push_back(std::move(row));
  }
  rt::trace::Record record;
  record["event"] = "palette";
  record["query"] = palette_query_;
  record["rows"] = rows;
  rt::trace::emit(record);
}

const PaletteEntry& ScriptedHost::palette_row(const Words& args) {
  if (palette_shown_.empty())
    throw ScriptError("the palette shows no row: type into it first with palette TEXT");
  const auto n = static_cast<std::size_t>(
      args.empty() ? 1
                   : read_number(args[0], "the palette row", 1,
                                 static_cast<int64_t>(palette_shown_.size())));
  return palette_shown_[n - 1];
}

void ScriptedHost::cmd_palette_accept(const Words& args) {
  const PaletteEntry chosen = palette_row(args);
  palette_shown_.clear();  // Enter closes the palette
  if (!chosen.refused.empty()) {
    // "Solicitar acceso": the store records the request, with the deciding rule, for the
    // administrators' list and the audit trail.
    Kevo55::store::request_access(chosen.key);
    const auto sent = Kevo55::store::flush_palette();
    rt::trace::Record record;
    record["event"] = "access-requested";
    record["key"] = chosen.key;
    record["text"] = chosen.text;
    record["answer"] = sent ? "sent" : "failed";
    if (!sent) record["message"] = sent.fault().text();
    rt::trace::emit(record);
    return;
  }
  if (!rt::is_running(palette_thread_))
    throw ScriptError("the panel the palette was over has closed");
  const rt::WindowSnapshot window = window_of(palette_thread_);
  // Chosen here, it is recent whatever it does (a frame brought forward starts nothing).
  Kevo55::store::note_recent_option(chosen.key);
  send(window, rt::user_input(rt::Input::Kind::Activate, Ordav::Field::LIST1, chosen.row));
}

void ScriptedHost::cmd_palette_pin(const Words& args) {
  const PaletteEntry chosen = palette_row(args);
  if (!chosen.refused.empty())
    throw ScriptError("\"" + chosen.text + "\" may not be run: a refused option is not pinned");
  const bool pin = !marked(user_marks().favourites, chosen.key);
  Kevo55::store::set_favourite_option(chosen.key, pin);
  rt::trace::Record record;
  record["event"] = "palette-pin";
  record["key"] = chosen.key;
  record["pinned"] = pin;
  rt::trace::emit(record);
  show_palette();  // the palette stays open, ranked again
}

}  // namespace host
