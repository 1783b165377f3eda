// The window manager: runs one window's event loop and hands each event to an
// overridable method.
//
// Run() is Init, then the event loop only when Init returned Level::Benign, then
// Kill. The loop takes each event of the window, and TakeEvent sends it on: Accepted
// to TakeAccepted, NewSelection to TakeNewSelection, CloseWindow to TakeCloseEvent,
// a notification to TakeNotify and then TakeWindowEvent (unless TakeNotify answered
// other than Benign; Level::Notify: handling cut short), any other event of a
// control to TakeFieldEvent and of the window to TakeWindowEvent. TakeSelected,
// TakeRejected and TakeCompleted belong to the class's interface, but no event of
// this runtime leads to them: only a subclass calls them. Closing the window ends
// the loop, and so does Level::Fatal from TakeEvent. Methods return levels; nothing
// throws.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/window.h"

namespace cl {

class ErrorClass;
class ToolbarClass;
class TranslatorClass;

namespace Level {
inline constexpr uint8_t Benign = 0;
inline constexpr uint8_t User = 1;
inline constexpr uint8_t Cancel = 2;
inline constexpr uint8_t Fatal = 3;
inline constexpr uint8_t Program = 4;
inline constexpr uint8_t Notify = 5;
}  // namespace Level

// Request codes of a window.
namespace Request {
inline constexpr uint8_t None = 0;
inline constexpr uint8_t Insert = 1;
inline constexpr uint8_t Change = 2;
inline constexpr uint8_t Delete = 3;
inline constexpr uint8_t Select = 4;
inline constexpr uint8_t Process = 5;
inline constexpr uint8_t ViewOnly = 6;
}  // namespace Request

// Responses.
namespace Response {
inline constexpr uint8_t Completed = 1;
inline constexpr uint8_t Cancelled = 2;
}  // namespace Response

class WindowManager {
 public:
  WindowManager() = default;
  virtual ~WindowManager() = default;
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Virtual methods, in slot order.
  virtual uint8_t Ask();
  virtual uint8_t Init();
  virtual uint8_t Kill();
  virtual void Open();
  virtual void Open(rt::Window& window, rt::Window* owner);
  virtual void PrimeFields();
  virtual void PrimeUpdate();
  virtual void Reset(uint8_t force = 0);
  virtual void RestoreField(int32_t control);
  virtual uint8_t Run();
  virtual uint8_t Run(uint16_t number, uint8_t request);
  virtual void SetAlerts();
  virtual void SetResponse(uint8_t response);
  virtual uint8_t TakeAccepted();
  virtual uint8_t TakeCompleted();
  virtual uint8_t TakeCloseEvent();
  virtual uint8_t TakeEvent();
  virtual uint8_t TakeFieldEvent();
  virtual uint8_t TakeNewSelection();
  virtual uint8_t TakeNotify(uint32_t code, int32_t thread, int32_t parameter);
  virtual uint8_t TakeRejected();
  virtual uint8_t TakeSelected();
  virtual uint8_t TakeWindowEvent();
  virtual void Update();
  virtual void TakeDisableButton(int32_t control, uint8_t state);
  virtual void InsertAction();
  virtual void ChangeAction();
  virtual void DeleteAction();
  virtual void SaveOnChangeAction();
  virtual void SaveOnInsertAction();

  void AddItem(ToolbarClass& toolbar);
  void AddItem(TranslatorClass& translator);

  // The procedures the second Run can call, by number from 1: each receives the
  // request and returns its response. Run(number, request) with no such procedure
  // answers Level::Notify.
  using Procedure = std::function<uint8_t(uint8_t request)>;
  std::vector<Procedure> procedures;

  // The window this manager runs (set by Open).
  rt::Window* window() const { return window_; }

  // Base data.
  uint8_t REQUEST = 0;
  uint8_t RESPONSE = 0;
  int32_t FIRSTFIELD = 0;
  ErrorClass* ERRORS = nullptr;
  int32_t* VCRREQUEST = nullptr;
  bool DEAD = false;  // set when the loop must end
  ToolbarClass* TOOLBAR = nullptr;
  TranslatorClass* TRANSLATOR = nullptr;
  bool OPENED = false;

 protected:
  rt::Window* window_ = nullptr;
  rt::Window* owner_ = nullptr;

 private:
  bool killed_ = false;
};

// Test hooks: while set on a thread, the base Init (or Kill) of every window
// manager on that thread returns this level instead of its own.
namespace testing {
void set_init_result(uint8_t level);
void set_kill_result(uint8_t level);
void clear_results();
}  // namespace testing

}  // namespace cl
