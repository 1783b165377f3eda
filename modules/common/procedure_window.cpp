/*
 * Runs one procedure window from its spec to its response. run_procedure_window asks for the
 * rights first, queues the spec's lines, makes the window from a shared description and hands
 * spec, rights and window to ProcedureWindowManager, whose Init applies the rights before it opens
 * anything. run_procedure fills a plain spec and goes the same way. The manager holds the spec and
 * the window by reference, so both must outlast Run.
 */
#include "modules/common/procedure_window.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "classlib/window_manager.h"
#include "modules/common/procedure_check.h"
#include "runtime/fixed_text.h"
#include "runtime/mutex.h"
#include "runtime/queue.h"
#include "runtime/thread.h"
#include "runtime/trace.h"
#include "runtime/window.h"

namespace mods {
namespace {

#pragma pack(push, 1)
struct LineRec {
  rt::FString<100> text;
};
#pragma pack(pop)

rt::ControlDescription button(int32_t field, const char* name, const char* text, int32_t x,
                              const char* msg) {
  // Buttons share the top edge 121 and the size 40 by 14. With x at 4, 48 and 92, a step of 44
  // leaves a gap of 4 between neighbours.
  return {.field = field,
          .name = name,
          .kind = rt::ControlKind::Button,
          .at = {x, 121, 40, 14},
          .text = text,
          .msg = msg};
}

rt::WindowDescription describe(const ProcedureWindowSpec& spec) {
  rt::WindowDescription d;
  d.description = spec.procedure;
  // The description's name has a dollar sign where the procedure has a colon: "Pelun:BrwANS"
  // becomes "Pelun$BrwANS".
  for (char& c : d.description) {
    if (c == ':') c = '$';
  }
  d.name = "W1$WINDOW";
  d.at = {0, 0, 220, 140};
  d.title = spec.title;
  d.font = rt::Font{"Microsoft Sans Serif", 8, 400};

  d.controls.push_back({.field = kLinesField,
                        .name = "?LIST1",
                        .kind = rt::ControlKind::List,
                        .at = {4, 4, 212, 100},
                        .format = "200L(2)|M"});
  d.controls.push_back({.field = kCloseField,
                        .name = "?CLOSE",
                        .kind = rt::ControlKind::Button,
                        .at = {170, 121, 46, 14},
                        .text = "&Cerrar",
                        .msg = "Cierra la ventana"});

  d.controls.push_back(button(kAddField, "?ADD", "&Agregar", 4, "Agrega un registro"));
  d.controls.push_back(button(kChangeField, "?CHANGE", "&Modificar", 48, "Modifica el registro"));
  d.controls.push_back(button(kDeleteField, "?DELETE", "&Borrar", 92, "Borra el registro"));

  d.controls.push_back({.field = kViewOnlyField,
                        .name = "?VIEWONLY",
                        .kind = rt::ControlKind::Prompt,
                        .at = {4, 107, 120, 10},
                        .text = "Solo consulta"});
  return d;
}

// A procedure's window looks the same each time it opens, so its description is made
// once and shared by every window of that procedure, on whichever thread it runs.
std::shared_ptr<const rt::WindowDescription> described(const ProcedureWindowSpec& spec) {
  using Key = std::pair<std::string, std::string>;
  struct Made {
    rt::Mutex mutex;
    std::map<Key, std::shared_ptr<const rt::WindowDescription>> descriptions
        ORDAV_GUARDED_BY(mutex);
  };
  // Owned by the module: it goes when the module is unloaded, and no procedure of the
  // module can run after that. A window still open keeps its own share.
  static Made made;
  // The title is part of the key, so one procedure opened under two titles gets two descriptions
  // instead of the first one's text twice.
  Key key{spec.procedure, spec.title};
  {
    const rt::Lock lock(made.mutex);
    auto it = made.descriptions.find(key);
    if (it != made.descriptions.end()) return it->second;
  }
  // Built outside the lock, so other threads are not held up meanwhile. Two threads may both build
  // the same one; try_emplace keeps the first stored and both return that.
  auto description = rt::share_description(describe(spec));
  const rt::Lock lock(made.mutex);
  return made.descriptions.try_emplace(std::move(key), std::move(description)).first->second;
}

// Ties the spec and the rights to the window manager's hooks: Init greys what is withheld,
// TakeAccepted ends the run on Close, TakeCloseEvent consults may_close and TakeWindowEvent
// answers a show request.
class ProcedureWindowManager final : public cl::WindowManager {
 public:
  ProcedureWindowManager(const ProcedureWindowSpec& spec, const Rights& rights, rt::Window& window)
      : spec_(spec), rights_(rights), window_to_open_(window) {}

  uint8_t Init() override {
    const uint8_t level = WindowManager::Init();
    // Another level ends Init here, before the window is opened.
    if (level != cl::Level::Benign) return level;
    ERRORS = spec_.errors;
    FIRSTFIELD = kCloseField;
    // What the rights withhold is greyed, never hidden: the user sees what exists.
    // It is so before the window opens, so the display's first picture of it is
    // already right and nothing is left to redraw while the person looks at it.
    window_to_open_.set_prop(kAddField, rt::prop::Disable, rights_.add ? 0 : 1);
    window_to_open_.set_prop(kChangeField, rt::prop::Disable, rights_.modify ? 0 : 1);
    window_to_open_.set_prop(kDeleteField, rt::prop::Disable, rights_.remove ? 0 : 1);
    window_to_open_.set_prop(kViewOnlyField, rt::prop::Hide, rights_.view_only ? 0 : 1);
    window_to_open_.select(kCloseField);
    Open(window_to_open_, nullptr);
    return cl::Level::Benign;
  }

  uint8_t TakeAccepted() override {
    const uint8_t level = WindowManager::TakeAccepted();
    if (window_ && window_->field() == kCloseField) SetResponse(cl::Response::Completed);
    return level;
  }

  uint8_t TakeCloseEvent() override {
    // A false from may_close swallows the close: the base class does not hear of it and the window
    // stays.
    if (spec_.may_close && !spec_.may_close()) return cl::Level::Benign;
    return WindowManager::TakeCloseEvent();
  }

  uint8_t TakeWindowEvent() override {
    if (spec_.shows_on_request && window_ && window_->event_number() == rt::ev::ShowRequest) {
      window_->set_prop(0, rt::prop::Hide, 0);
      window_->display();
      if (rt::trace::enabled()) {
        rt::trace::Record record;
        record["event"] = "shown";
        record["procedure"] = spec_.procedure;
        record["thread"] = rt::this_thread();
        rt::trace::emit(record);
      }
    }
    return WindowManager::TakeWindowEvent();
  }

 private:
  const ProcedureWindowSpec& spec_;
  const Rights rights_;
  rt::Window& window_to_open_;
};

}  // namespace

uint8_t run_procedure_window(const ProcedureWindowSpec& spec) {
  const std::optional<Rights> rights = check_start(spec.procedure, spec.title);
  if (!rights) {
    if (spec.on_refused) spec.on_refused();
    return kRefused;
  }
  rt::Queue<LineRec> lines;
  for (const std::string& line : spec.lines) {
    lines.buffer().text = line;
    lines.add();
  }
  uint8_t response = cl::Response::Cancelled;
  {
    // The inner block destroys the manager and then the window before on_closed runs, so that
    // callback finds neither of them alive.
    rt::Window window(described(spec));
    window.bind_list(kLinesField,
                     std::make_shared<rt::QueueListSource<LineRec>>(lines, [](const LineRec& rec) {
                       rt::ListRow row;
                       row.text = rec.text.str();
                       return row;
                     }));
    ProcedureWindowManager manager(spec, *rights, window);
    response = manager.Run();
  }
  if (spec.on_closed) spec.on_closed();
  return response;
}

uint8_t run_procedure(const ModuleState& module, const char* procedure, const char* title,
                      std::vector<std::string> lines) {
  ProcedureWindowSpec spec;
  spec.procedure = procedure;
  spec.title = title;
  spec.lines = std::move(lines);
  // Read once, here: the window reports to this object for its whole run, even if the module is
  // handed another one meanwhile.
  spec.errors = module.errors();
  return run_procedure_window(spec);
}

}  // namespace mods
