#include "classlib/window_manager.h"

#include <optional>

#include "classlib/toolbar_class.h"
#include "classlib/translator_class.h"
#include "runtime/event.h"
#include "runtime/trace.h"

namespace cl {
namespace {

// Per thread, because every window manager runs on its window's thread and a test
// sets the hook on the thread whose window it means.
thread_local std::optional<uint8_t> init_override;
thread_local std::optional<uint8_t> kill_override;

}  // namespace

namespace testing {
void set_init_result(uint8_t level) { init_override = level; }
void set_kill_result(uint8_t level) { kill_override = level; }
void clear_results() {
  init_override.reset();
  kill_override.reset();
}
}  // namespace testing

uint8_t WindowManager::Run() {
  // A window that is closed, refused or killed without an answer was cancelled;
  // only SetResponse during the run says otherwise.
  RESPONSE = Response::Cancelled;
  if (Init() == Level::Benign) Ask();
  Kill();
  return RESPONSE;
}

uint8_t WindowManager::Ask() {
  while (!DEAD && window_ != nullptr && window_->next_event()) {
    if (TakeEvent() == Level::Fatal) break;
  }
  return Level::Benign;
}

uint8_t WindowManager::Init() {
  DEAD = false;
  killed_ = false;
  return init_override.value_or(Level::Benign);
}

uint8_t WindowManager::Kill() {
  if (killed_) return kill_override.value_or(Level::Notify);
  killed_ = true;
  if (window_ != nullptr && window_->is_open()) window_->close();
  OPENED = false;
  DEAD = true;
  return kill_override.value_or(Level::Benign);
}

void WindowManager::Open() {
  if (window_ != nullptr && !OPENED) {
    window_->open();
    OPENED = true;
  }
}

void WindowManager::Open(rt::Window& window, rt::Window* owner) {
  window_ = &window;
  owner_ = owner;
  if (!window.is_open()) window.open();
  OPENED = true;
}

void WindowManager::PrimeFields() {}
void WindowManager::PrimeUpdate() {}

void WindowManager::Reset(uint8_t /*force*/) {
  if (window_ != nullptr) window_->display();
}

void WindowManager::RestoreField(int32_t /*control*/) {}

uint8_t WindowManager::Run(uint16_t number, uint8_t request) {
  if (rt::trace::enabled()) {
    rt::trace::Record record;
    record["event"] = "run";
    record["number"] = number;
    record["request"] = request;
    rt::trace::emit(record);
  }
  if (number == 0 || number > procedures.size() || !procedures[number - 1u]) return Level::Notify;
  return procedures[number - 1u](request);
}

// This application's toolbar carries no buttons, so there are no keys of ours.
void WindowManager::SetAlerts() {}

void WindowManager::SetResponse(uint8_t response) {
  RESPONSE = response;
  if (window_ != nullptr) window_->post(rt::ev::CloseWindow, 0);
}

uint8_t WindowManager::TakeAccepted() { return Level::Benign; }

// The window's work is done: answer Completed and close, as an OK button would.
uint8_t WindowManager::TakeCompleted() {
  SetResponse(Response::Completed);
  return Level::Benign;
}

uint8_t WindowManager::TakeCloseEvent() {
  if (window_ != nullptr && window_->is_open()) window_->close();
  DEAD = true;
  return Level::Benign;
}

// Any level other than Benign from the first handler of a notification ends its
// handling there; Level::Notify is how a handler says so on purpose.
uint8_t WindowManager::TakeEvent() {
  if (window_ == nullptr) return Level::Benign;
  switch (window_->event_number()) {
    case rt::ev::Accepted:
      return TakeAccepted();
    case rt::ev::NewSelection:
      return TakeNewSelection();
    case rt::ev::CloseWindow:
      return TakeCloseEvent();
    case rt::ev::Notify: {
      const rt::Event& event = window_->event();
      const uint8_t level =
          TakeNotify(static_cast<uint32_t>(event.notify_code), event.from, event.notify_parameter);
      if (level != Level::Benign) return level;
      return TakeWindowEvent();
    }
    default:
      return window_->field() != 0 ? TakeFieldEvent() : TakeWindowEvent();
  }
}

uint8_t WindowManager::TakeFieldEvent() { return Level::Benign; }
uint8_t WindowManager::TakeNewSelection() { return Level::Benign; }
uint8_t WindowManager::TakeNotify(uint32_t /*code*/, int32_t /*thread*/, int32_t /*parameter*/) {
  return Level::Benign;
}
uint8_t WindowManager::TakeRejected() { return Level::Benign; }
uint8_t WindowManager::TakeSelected() { return Level::Benign; }
uint8_t WindowManager::TakeWindowEvent() { return Level::Benign; }

// The runtime writes input into the bound variables before the event is handed
// out, so there is nothing left to copy; subclasses hook in here.
void WindowManager::Update() {}

void WindowManager::TakeDisableButton(int32_t control, uint8_t state) {
  if (window_ != nullptr) window_->set_prop(control, rt::prop::Disable, state != 0 ? 1 : 0);
}

void WindowManager::InsertAction() {}
void WindowManager::ChangeAction() {}
void WindowManager::DeleteAction() {}
void WindowManager::SaveOnChangeAction() {}
void WindowManager::SaveOnInsertAction() {}

void WindowManager::AddItem(ToolbarClass& toolbar) {
  TOOLBAR = &toolbar;
  toolbar.Init(this);
}

void WindowManager::AddItem(TranslatorClass& translator) { TRANSLATOR = &translator; }

}  // namespace cl
