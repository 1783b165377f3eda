// The import of `ordav-admin import` on any text: the JSON reader first, then a real
// SQLite store behind it.
//
// - The reader takes a text or refuses it with StoreError(BadInput); nothing else
//   escapes it.
// - What it takes writes back to a text that reads back to that very text.
// - Taken into a store, a refused import leaves the store's configuration exactly as
//   it was; an accepted one exports a text that, imported again, exports the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "security/errors.h"
#include "security/store.h"
#include "security/transfer.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  fuzzing::fail("import", what, detail);
}

const sec::Actor kActor{"fuzz", "import-fuzz"};

// The store's configuration as text, without the audit trail, which grows with every
// import by design.
std::string configuration(sec::Store& store) {
  sec::Contents c = store.export_contents();
  c.audit.clear();
  return sec::transfer::to_json(c);
}

// One store per process, in memory-backed storage when there is some. It is made
// afresh now and then so its audit trail, which every export reads, stays short.
class ScratchStore {
 public:
  sec::Store& get() {
    if (!store_ || imports_ >= kImportsPerStore) renew();
    return *store_;
  }
  void imported() { ++imports_; }

 private:
  static constexpr int kImportsPerStore = 200;

  void renew() {
    store_.reset();
    if (folder_.empty()) folder_ = fuzzing::scratch_folder("import");
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      std::filesystem::remove(folder_ + "/security.db" + suffix, ignored);
    sec::OpenOptions options;
    options.create = true;
    options.password_cost = sec::PasswordCost::Minimal;
    store_ = sec::Store::open("sqlite:" + folder_ + "/security.db", options);
    imports_ = 0;
  }

  std::string folder_;
  std::unique_ptr<sec::Store> store_;
  int imports_ = 0;
};

ScratchStore scratch;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sec::Contents contents;
  try {
    contents = sec::transfer::from_json(text);
  } catch (const sec::StoreError& e) {
    if (e.fault() != sec::Fault::BadInput) fail("refused with another fault:", e.what());
    return 0;
  }

  const std::string written = sec::transfer::to_json(contents);
  const std::string rewritten = sec::transfer::to_json(sec::transfer::from_json(written));
  if (rewritten != written) fail("a text read back differently:", written + "\n" + rewritten);

  sec::Store& store = scratch.get();
  const std::string before = configuration(store);
  try {
    store.import_contents(contents, kActor);
  } catch (const sec::StoreError& e) {
    if (sec::store_is_unusable(e.fault())) fail("the store failed:", e.what());
    if (configuration(store) != before) fail("a refused import changed the store:", e.what());
    return 0;
  }
  scratch.imported();
  const std::string taken = configuration(store);
  store.import_contents(sec::transfer::from_json(taken), kActor);
  scratch.imported();
  if (configuration(store) != taken) fail("an export imported again exported differently:", taken);
  return 0;
}
