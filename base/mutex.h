// Mutexes and their locks that clang's thread-safety analysis understands, for every
// layer: the runtime, the security store, the displays and the hosts.
//
// Data a mutex guards is marked ORDAV_GUARDED_BY(that mutex); a clang build with
// -Wthread-safety then refuses any access made without holding it. Other compilers
// see plain std::mutex code. Waiting on a condition is written as a loop around
// Lock::wait(), so the condition is read where the analysis can see the lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define ORDAV_TSA(x) __attribute__((x))
#else
#define ORDAV_TSA(x)
#endif

#define ORDAV_CAPABILITY(x) ORDAV_TSA(capability(x))
#define ORDAV_SCOPED_CAPABILITY ORDAV_TSA(scoped_lockable)
#define ORDAV_GUARDED_BY(x) ORDAV_TSA(guarded_by(x))
#define ORDAV_PT_GUARDED_BY(x) ORDAV_TSA(pt_guarded_by(x))
#define ORDAV_ACQUIRE(...) ORDAV_TSA(acquire_capability(__VA_ARGS__))
#define ORDAV_ACQUIRE_SHARED(...) ORDAV_TSA(acquire_shared_capability(__VA_ARGS__))
#define ORDAV_RELEASE(...) ORDAV_TSA(release_capability(__VA_ARGS__))
#define ORDAV_RELEASE_SHARED(...) ORDAV_TSA(release_shared_capability(__VA_ARGS__))
#define ORDAV_REQUIRES(...) ORDAV_TSA(requires_capability(__VA_ARGS__))
#define ORDAV_REQUIRES_SHARED(...) ORDAV_TSA(requires_shared_capability(__VA_ARGS__))
#define ORDAV_EXCLUDES(...) ORDAV_TSA(locks_excluded(__VA_ARGS__))
// A function that checks at run time that the capability is held, and so tells the
// analysis from there on.
#define ORDAV_ASSERT_CAPABILITY(x) ORDAV_TSA(assert_capability(x))

namespace base {

class ORDAV_CAPABILITY("mutex") Mutex {
 public:
  void lock() ORDAV_ACQUIRE() { mutex_.lock(); }
  void unlock() ORDAV_RELEASE() { mutex_.unlock(); }

 private:
  friend class Lock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; a condition variable may be waited on through it.
class ORDAV_SCOPED_CAPABILITY Lock {
 public:
  explicit Lock(Mutex& mutex) ORDAV_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~Lock() ORDAV_RELEASE() {}
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Gives the mutex up until `cv` is notified (or wakes spuriously), then holds it
  // again: callers wait in a loop over their condition.
  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  // As wait(), giving up at `deadline`; false when the deadline passed.
  bool wait_until(std::condition_variable& cv, std::chrono::steady_clock::time_point deadline) {
    return cv.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Many readers or one writer.
class ORDAV_CAPABILITY("shared mutex") SharedMutex {
 public:
  void lock() ORDAV_ACQUIRE() { mutex_.lock(); }
  void unlock() ORDAV_RELEASE() { mutex_.unlock(); }
  void lock_shared() ORDAV_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() ORDAV_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a SharedMutex as its one writer for its scope.
class ORDAV_SCOPED_CAPABILITY WriteLock {
 public:
  explicit WriteLock(SharedMutex& mutex) ORDAV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriteLock() ORDAV_RELEASE() { mutex_.unlock(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds a SharedMutex as one of its readers for its scope.
class ORDAV_SCOPED_CAPABILITY ReadLock {
 public:
  explicit ReadLock(SharedMutex& mutex) ORDAV_ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReadLock() ORDAV_RELEASE() { mutex_.unlock_shared(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace base
