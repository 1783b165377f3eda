/* A host written in C that links nothing of ours: it reaches the module only through
 * dlopen and the three plain names, as a foreign application would.
 *
 *   c_host lifecycle LIBDIR   load, Init, Kill, unload, three times over; each load is
 *                             a fresh module whose Init and Kill act again
 *   c_host soak LIBDIR N      N cycles of load, Init, Kill, unload; the process's
 *                             mapped regions, open descriptors and resident memory
 *                             must not grow with the cycles
 *
 * Prints one line per finding and exits 1 on the first broken promise. It runs on one
 * thread from start to end, so the C library's non-reentrant calls are safe here. */
/* NOLINTBEGIN(concurrency-mt-unsafe) */
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* GCC says so with its own macros; clang answers __has_feature. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED 1
#else
#define SANITIZED 0
#endif
#else
#define SANITIZED 0
#endif

typedef void (*init_fn)(void*, void*);
typedef void (*plain_fn)(void);
typedef int (*count_fn)(const char*);

static char module_path[4096];
static char probe_path[4096];

#define CHECK(cond, ...)                       \
  do {                                         \
    if (!(cond)) {                             \
      fprintf(stderr, "c_host: " __VA_ARGS__); \
      fputc('\n', stderr);                     \
      exit(1);                                 \
    }                                          \
  } while (0)

/* dlsym gives an object pointer for a function; POSIX makes them the same size. */
static void* symbol(void* handle, const char* name) {
  void* s = dlsym(handle, name);
  CHECK(s != NULL, "%s lacks %s: %s", module_path, name, dlerror());
  return s;
}

struct module {
  void* handle;
  init_fn init;
  plain_fn kill;
};

static struct module load_module(void) {
  struct module m;
  m.handle = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
  CHECK(m.handle != NULL, "cannot load %s: %s", module_path, dlerror());
  *(void**)(&m.init) = symbol(m.handle, "Init");
  *(void**)(&m.kill) = symbol(m.handle, "Kill");
  (void)symbol(m.handle, "TreeApp");
  return m;
}

static void unload_module(struct module* m, int cycle) {
  CHECK(dlclose(m->handle) == 0, "dlclose failed: %s", dlerror());
  m->handle = NULL;
  void* still = dlopen(module_path, RTLD_NOW | RTLD_NOLOAD);
  CHECK(still == NULL, "cycle %d: the module stays loaded after its last dlclose", cycle);
}

static int lifecycle(void) {
  for (int round = 1; round <= 3; ++round) {
    struct module m = load_module();
    void* probe = dlopen(probe_path, RTLD_NOW | RTLD_LOCAL);
    CHECK(probe != NULL, "cannot load %s: %s", probe_path, dlerror());
    plain_fn listen, stop;
    count_fn count;
    *(void**)(&listen) = symbol(probe, "probe_listen");
    *(void**)(&stop) = symbol(probe, "probe_stop");
    *(void**)(&count) = symbol(probe, "probe_count");

    listen();
    m.init(NULL, NULL);
    CHECK(count("init") == 8, "round %d: Init brought up %d modules, not 8", round, count("init"));
    m.init(NULL, NULL);
    CHECK(count("init") == 8, "round %d: a second Init acted again", round);
    m.kill();
    m.kill();
    CHECK(count("kill") == 8, "round %d: Kill took down %d modules, not 8", round, count("kill"));
    stop();
    CHECK(dlclose(probe) == 0, "dlclose of the probe failed: %s", dlerror());
    unload_module(&m, round);
    printf("round %d: Init and Kill acted once each, the module unloaded\n", round);
  }
  return 0;
}

static long count_lines(const char* path) {
  FILE* f = fopen(path, "r");
  CHECK(f != NULL, "cannot read %s", path);
  long n = 0;
  for (int c; (c = fgetc(f)) != EOF;) n += c == '\n';
  fclose(f);
  return n;
}

static long open_descriptors(void) {
  DIR* d = opendir("/proc/self/fd");
  CHECK(d != NULL, "cannot list /proc/self/fd");
  long n = 0;
  for (struct dirent* e; (e = readdir(d)) != NULL;) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1; /* the listing's own descriptor */
}

static long resident_kib(void) {
  FILE* f = fopen("/proc/self/status", "r");
  CHECK(f != NULL, "cannot read /proc/self/status");
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, NULL, 10);
  }
  fclose(f);
  CHECK(kib >= 0, "no VmRSS in /proc/self/status");
  return kib;
}

struct counts {
  long maps, fds, rss_kib;
};

static struct counts measure(void) {
  struct counts c = {count_lines("/proc/self/maps"), open_descriptors(), resident_kib()};
  return c;
}

/* The first cycles settle what lives for the whole process (the loader's caches,
 * malloc's arenas, the C++ runtime that stays once loaded); from then on nothing may
 * grow. Resident memory wobbles by a few pages with the allocator, so it gets a
 * margin far below what one leaked load (megabytes of mappings) would cost over the
 * cycles. The sanitizers remember the call stack of every allocation, and each load
 * sits at new addresses, so their own bookkeeping grows with the cycles: there only
 * the descriptors are held to it (and their leak check runs at exit). */
static int soak(int cycles) {
  const int settle = cycles / 10 > 0 ? cycles / 10 : 1;
  struct counts first = {0, 0, 0};
  for (int i = 1; i <= cycles; ++i) {
    struct module m = load_module();
    m.init(NULL, NULL);
    m.kill();
    unload_module(&m, i);
    if (i == settle) first = measure();
  }
  const struct counts last = measure();
  printf("after %d cycles: maps %ld -> %ld, descriptors %ld -> %ld, resident %ld -> %ld KiB\n",
         settle, first.maps, last.maps, first.fds, last.fds, first.rss_kib, last.rss_kib);
  CHECK(last.fds <= first.fds, "open descriptors grew from %ld to %ld", first.fds, last.fds);
  if (!SANITIZED) {
    CHECK(last.maps <= first.maps, "mapped regions grew from %ld to %ld", first.maps, last.maps);
    CHECK(last.rss_kib - first.rss_kib < 2048, "resident memory grew from %ld to %ld KiB",
          first.rss_kib, last.rss_kib);
  }
  return 0;
}

int main(int argc, char** argv) {
  CHECK(argc >= 3, "usage: c_host lifecycle LIBDIR | c_host soak LIBDIR CYCLES");
  snprintf(module_path, sizeof module_path, "%s/libordav.so", argv[2]);
  snprintf(probe_path, sizeof probe_path, "%s/libordav_c_host_probe.so", argv[2]);
  if (strcmp(argv[1], "lifecycle") == 0) return lifecycle();
  if (strcmp(argv[1], "soak") == 0 && argc == 4) return soak(atoi(argv[3]));
  CHECK(0, "unknown mode %s", argv[1]);
  return 1;
}
/* NOLINTEND(concurrency-mt-unsafe) */
