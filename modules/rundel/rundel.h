// Rundel, the application's root module: the signed-in user's values, the module
// code in use, the process-wide shared-variables queue, the per-thread request
// variables and the root module's 345 file managers.
//
// Every process-wide value sits behind a lock of its own (Global<T>); GLO::QVARIA's
// lock is taken by the caller for a whole sequence of operations (QVaria::access).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/mutex.h"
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
    base::Lock lock(mutex_);
    return value_;
  }
  void set(const T& value) {
    base::Lock lock(mutex_);
    value_ = value;
  }
  template <class F>
  auto with(F f) {
    base::Lock lock(mutex_);
    return f(value_);
  }

 private:
  mutable base::Mutex mutex_;
  T value_ ORDAV_GUARDED_BY(mutex_){};
};

// Per-thread request into, and response out of, a window; and the browse request.
extern thread_local uint8_t GLOBALREQUEST;
extern thread_local uint8_t GLOBALRESPONSE;
extern thread_local int32_t VCRREQUEST;

inline constexpr int kFileManagers = 345;
// The calling thread's instances of the file managers, in their order (the first is
// number 1).
std::span<cl::FileManager, kFileManagers> file_managers();

// Resets the session globals, GLO:MODULO and GLO:QVARIA to their start values (tests).
void reset_session();

// One of the four rights of the security service's answer (Kevo:A_ADI and the rest).
// An answer belongs to the thread that asked: a thread reads the rights of its own
// latest question, so two panels asking at once never read each other's. A thread
// that has asked nothing reads the value set for the whole process (the rights a
// host sets by hand when no security store answers).
class Right {
 public:
  explicit constexpr Right(int index) : index_(index) {}
  Right(const Right&) = delete;
  Right& operator=(const Right&) = delete;
  // The calling thread's answer, else the process's value.
  uint8_t get() const;
  // The process's value, for threads with no answer of their own.
  void set(uint8_t value);

 private:
  int index_;
  std::atomic<uint8_t> process_{0};
};

// The values of the four rights for the whole process, read by threads that have
// asked nothing (the rights a host or a session file hands the session).
void set_process_rights(uint8_t add, uint8_t modify, uint8_t remove, uint8_t view_only);
// The calling thread's rights from now on (the security service, as it answers).
void set_thread_rights(uint8_t add, uint8_t modify, uint8_t remove, uint8_t view_only);
// The calling thread reads the process's values again.
void forget_thread_rights();

// The question an application procedure asks the security service about itself as it
// starts: may the session's user run `procedure` (its window titled `title`)? The
// procedures' modules stand beside the security module rather than on it, so the
// service puts its answer here as it loads and takes it away as it unloads; with no
// service in the process every procedure is refused. The byte is O_VERIFI's: 0 = no.
using StartCheck = uint8_t (*)(std::string_view user, std::string_view application,
                               std::string_view procedure, std::string_view title);
void set_start_check(StartCheck check);
uint8_t check_start(std::string_view user, std::string_view application, std::string_view procedure,
                    std::string_view title);

}  // namespace Rundel

namespace Kevo {
extern Rundel::Global<rt::CString<31>> USUARIO;
extern Rundel::Global<rt::FString<12>> APLICACION;
extern Rundel::Global<rt::FString<4>> GRUPO;
extern Rundel::Global<rt::FString<25>> PROCESO;
extern Rundel::Global<rt::FString<60>> CNFOPCION;
extern Rundel::Global<rt::CString<21>> OCULTAARBOL;
extern Rundel::Right A_ADI;
extern Rundel::Right A_MOD;
extern Rundel::Right A_BOR;
extern Rundel::Right A_VERONLY;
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
