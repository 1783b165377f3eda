// Rundel, the application's root module: the signed-in user's values, the module
// code in use, the process-wide shared-variables queue, the per-thread request
// variables and the root module's 345 file managers.
//
// Every process-wide value sits behind a lock of its own (Global<T>); GLO::QVARIA's
// lock is taken by the caller for a whole sequence of operations (QVaria::access).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "classlib/error_class.h"
#include "classlib/file_manager.h"
#include "classlib/ini_class.h"
#include "runtime/fixed_text.h"
#include "runtime/queue.h"

namespace Rundel {

void Init(cl::ErrorClass* errors, cl::INIClass* settings);
void Kill();

// A process-wide value: every read and write takes its lock, so any thread may use it.
template <class T>
class Global {
 public:
  Global() = default;
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(const T& value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// Per-thread request into, and response out of, a window; and the browse request.
extern thread_local uint8_t GLOBALREQUEST;
extern thread_local uint8_t GLOBALRESPONSE;
extern thread_local int32_t VCRREQUEST;

inline constexpr int kFileManagers = 345;
// The calling thread's instance of file manager `number` (1 to 345). Any other
// number is a caller's mistake: it throws std::out_of_range naming the number.
cl::FileManager& file_manager(int number);

// Resets the session globals, GLO:MODULO and GLO:QVARIA to their start values (tests).
void reset_session();

}  // namespace Rundel

namespace Kevo {
extern Rundel::Global<rt::CString<31>> USUARIO;
extern Rundel::Global<rt::FString<12>> APLICACION;
extern Rundel::Global<rt::FString<4>> GRUPO;
extern Rundel::Global<rt::FString<25>> PROCESO;
extern Rundel::Global<rt::FString<60>> CNFOPCION;
extern Rundel::Global<rt::CString<21>> OCULTAARBOL;
extern Rundel::Global<uint8_t> A_ADI;
extern Rundel::Global<uint8_t> A_MOD;
extern Rundel::Global<uint8_t> A_BOR;
extern Rundel::Global<uint8_t> A_VERONLY;
}  // namespace Kevo

namespace GLO {
extern Rundel::Global<rt::FString<1>> BOTON;
extern Rundel::Global<rt::CString<9>> MODULO;

#pragma pack(push, 1)
// A record of the shared-variables queue. The leading four fields are what other
// modules rely on; VALUE is the root module's own.
struct QVARIA_REC {
  rt::CString<256> KEYTEXT;
  rt::CString<61> PROCTEXT;
  int32_t THREADNO = 0;
  double MARK = 0;
  rt::CString<256> VALUE;
};
#pragma pack(pop)
static_assert(offsetof(QVARIA_REC, KEYTEXT) == 0);
static_assert(offsetof(QVARIA_REC, PROCTEXT) == 256);
static_assert(offsetof(QVARIA_REC, THREADNO) == 317);
static_assert(offsetof(QVARIA_REC, MARK) == 321);

// The one process-wide queue and buffer. Hold an Access for the whole sequence of
// operations that must not be interleaved with another thread's.
class QVaria {
 public:
  class Access {
   public:
    explicit Access(QVaria& q) : lock_(q.mutex_), queue_(q.queue_) {}
    rt::Queue<QVARIA_REC>* operator->() { return &queue_; }
    rt::Queue<QVARIA_REC>& operator*() { return queue_; }

   private:
    std::unique_lock<std::mutex> lock_;
    rt::Queue<QVARIA_REC>& queue_;
  };
  Access access() { return Access(*this); }

 private:
  std::mutex mutex_;
  rt::Queue<QVARIA_REC> queue_;
};

extern QVaria QVARIA;
}  // namespace GLO
