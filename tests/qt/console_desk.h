// What the console's widget tests share: a store of their own in a fresh folder, with
// its first administrator and the clerk "olga" of OPER; the desktop on it; and the
// console's window, once the panel's administration row has opened it.
#pragma once

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "host/desktop/signin_session.h"
#include "modules/kevo55/store_session.h"
#include "security/store.h"
#include "tests/qt/desktop_harness.h"

inline constexpr const char* kConsoleAdminPassword = "clave-del-admin";

// The names of the console's pages, as its list shows them.
inline constexpr const char* kConsolePages[] = {
    "usuarios", "grupos", "aplicaciones", "permisos", "controles", "auditoria", "por-que", "ir-a"};

// Beside QObject in a test class: the test's init() makes the store and opens the
// desktop, its cleanup() closes it.
class ConsoleDesk {
 protected:
  // The store in a new folder, for the caller to add to before the desktop opens it.
  std::unique_ptr<sec::Store> make_store(const sec::Actor& actor) {
    dir_ = std::make_unique<QTemporaryDir>();
    path_ = dir_->filePath("security.db").toStdString();
    auto store = make_test_store(path_, kConsoleAdminPassword, actor);
    store->add_user({"olga", "OPER", "clave-de-olga", false, false}, actor);
    return store;
  }
  // The desktop on the store, nobody signed in yet.
  void open_desktop() {
    harness_ = std::make_unique<DesktopHarness>();
    sign_in_ = std::make_unique<host::StoreSignIn>(harness_->desktop(), path_, false);
  }
  void close_desktop() {
    harness_->close_windows();
    sign_in_.reset();
    harness_.reset();
    Kevo55::store::leave();
  }

  qtd::WindowView* console() { return harness_->display().find("Jorap$TreeApp"); }

  std::unique_ptr<DesktopHarness> harness_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<host::StoreSignIn> sign_in_;
  std::string path_;
};
