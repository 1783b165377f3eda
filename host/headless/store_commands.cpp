// The scripted host's commands for a real security store: name it, sign a user of it
// in and out. A failed sign-in, or a store that cannot be used, is a record in the
// output and not a script error: that is what the script is there to show. The
// password never reaches the output.
#include "host/headless/arguments.h"
#include "host/headless/scripted_host.h"
#include "modules/kevo55/store_session.h"
#include "runtime/trace.h"
#include "security/address.h"
#include "security/errors.h"

namespace host {

void ScriptedHost::cmd_store(const Words& args) {
  // Longer than any path or connection address can be; the records echo it.
  const std::string& address = read_text(args[0], "the store address", 4096);
  std::string display = address;
  try {
    display = sec::parse_address(address).display();
  } catch (const sec::StoreError& e) {
    throw ScriptError(e.what());
  }
  const auto used = Kevo55::store::use(address, "scripted-host");
  const std::string failure = used ? std::string() : used.fault().text();
  rt::trace::Record record;
  record["event"] = "store";
  record["store"] = display;
  record["answer"] = failure.empty() ? "ready" : "refused";
  if (!failure.empty()) record["message"] = failure;
  rt::trace::emit(record);
}

void ScriptedHost::cmd_signin(const Words& args) {
  if (!Kevo55::store::active()) {
    throw ScriptError("signin needs a store: name it first with store ADDRESS");
  }
  const std::string& user = args[0].text;
  const std::string application = args.size() > 2 ? args[2].text : "";
  read_text(args[0], "user", 30);
  if (args.size() > 2) read_text(args[2], "application", 12);
  const Kevo55::store::SignIn result = Kevo55::store::sign_in(user, args[1].text, application);
  rt::trace::Record record;
  record["event"] = "signin";
  record["user"] = user;
  if (args.size() > 2) record["application"] = application;
  record["outcome"] = sec::outcome_name(result.outcome);
  if (result.must_change_password) record["new_password_needed"] = true;
  if (!result.message.empty()) record["message"] = result.message;
  rt::trace::emit(record);
}

void ScriptedHost::cmd_newpassword(const Words& args) {
  if (!Kevo55::store::active()) {
    throw ScriptError("newpassword needs a store: name it first with store ADDRESS");
  }
  std::string refused;
  if (!Kevo55::store::must_change_password()) {
    refused = "no sign-in is waiting for a new password";
  } else if (args[0].text != args[1].text) {
    refused = "Las dos contraseñas no coinciden.";
  } else {
    if (const auto changed = Kevo55::store::change_password(args[0].text); !changed)
      refused = changed.fault().text();
  }
  rt::trace::Record record;
  record["event"] = "newpassword";
  if (refused.empty()) record["user"] = Kevo55::store::signed_in_user();
  record["answer"] = refused.empty() ? "done" : "refused";
  if (!refused.empty()) record["message"] = refused;
  rt::trace::emit(record);
}

void ScriptedHost::cmd_signout(const Words&) {
  if (!Kevo55::store::active()) {
    throw ScriptError("signout needs a store: name it first with store ADDRESS");
  }
  const std::string user = Kevo55::store::signed_in_user();
  Kevo55::store::sign_out();
  rt::trace::Record record;
  record["event"] = "signout";
  record["user"] = user;
  rt::trace::emit(record);
}

void ScriptedHost::leave_store() {
  if (!Kevo55::store::active()) return;
  if (const auto flushed = Kevo55::store::flush_audit(); !flushed) {
    rt::trace::Record record;
    record["event"] = "security-store";
    record["message"] = flushed.fault().text();
    rt::trace::emit(record);
  }
  Kevo55::store::leave();
}

}  // namespace host
