#include "modules/common/procedure_window.h"

#include <memory>
#include <utility>

#include "classlib/window_manager.h"
#include "runtime/fixed_text.h"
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

rt::WindowDescription describe(const ProcedureWindowSpec& spec) {
  rt::WindowDescription d;
  d.description = spec.procedure;
  for (char& c : d.description) {
    if (c == ':') c = '$';
  }
  d.name = "W1$WINDOW";
  d.at = {0, 0, 220, 140};
  d.title = spec.title;
  d.font = rt::Font{"Microsoft Sans Serif", 8, 400};

  rt::ControlDescription list;
  list.field = kLinesField;
  list.name = "?LIST1";
  list.kind = rt::ControlKind::List;
  list.at = {4, 4, 212, 112};
  list.format = "200L(2)|M";
  d.controls.push_back(list);

  rt::ControlDescription close;
  close.field = kCloseField;
  close.name = "?CLOSE";
  close.kind = rt::ControlKind::Button;
  close.at = {170, 121, 46, 14};
  close.text = "&Cerrar";
  close.msg = "Cierra la ventana";
  d.controls.push_back(close);
  return d;
}

class ProcedureWindowManager final : public cl::WindowManager {
 public:
  ProcedureWindowManager(const ProcedureWindowSpec& spec, rt::Window& window)
      : spec_(spec), window_to_open_(window) {}

  uint8_t Init() override {
    const uint8_t level = WindowManager::Init();
    if (level != cl::Level::Benign) return level;
    ERRORS = spec_.errors;
    FIRSTFIELD = kCloseField;
    Open(window_to_open_, nullptr);
    window_to_open_.select(kCloseField);
    return cl::Level::Benign;
  }

  uint8_t TakeAccepted() override {
    const uint8_t level = WindowManager::TakeAccepted();
    if (window_ && window_->field() == kCloseField) SetResponse(cl::Response::Completed);
    return level;
  }

  uint8_t TakeCloseEvent() override {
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
  rt::Window& window_to_open_;
};

}  // namespace

uint8_t run_procedure_window(const ProcedureWindowSpec& spec) {
  rt::Queue<LineRec> lines;
  for (const std::string& line : spec.lines) {
    lines.buffer().text = line;
    lines.add();
  }
  uint8_t response = cl::Response::Cancelled;
  {
    rt::Window window(describe(spec));
    window.bind_list(kLinesField,
                     std::make_shared<rt::QueueListSource<LineRec>>(lines, [](const LineRec& rec) {
                       rt::ListRow row;
                       row.text = rec.text.str();
                       return row;
                     }));
    ProcedureWindowManager manager(spec, window);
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
  spec.errors = module.errors();
  return run_procedure_window(spec);
}

}  // namespace mods
