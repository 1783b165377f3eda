// Scripted-host commands that set up a security store for a scenario: a new store
// with its first administrator, as the desktop's first run makes it, users in
// groups, and rules that allow. They report what happened as records; the password never reaches
// them. Hashes are made at the smallest cost, since a scenario makes many users and the store it
// makes is thrown away.
#include <functional>

#include "host/headless/arguments.h"
#include "host/headless/scripted_host.h"
#include "menu/catalogue.h"
#include "modules/kevo55/store_session.h"
#include "runtime/trace.h"
#include "security/address.h"
#include "security/errors.h"
#include "security/fault_seam.h"

namespace host {

namespace {

const sec::Actor kScript{"scripted-host", "scripted-host"};

std::shared_ptr<sec::Store> store_in_use() {
  if (!Kevo55::store::active()) throw ScriptError("no store is in use: name it with store ADDRESS");
  std::shared_ptr<sec::Store> store = Kevo55::store::current();
  if (!store) throw ScriptError("the store cannot be used: " + Kevo55::store::fault());
  return store;
}

void emit_result(rt::trace::Record record, const std::string& failure) {
  record["answer"] = failure.empty() ? "done" : "refused";
  if (!failure.empty()) record["message"] = failure;
  rt::trace::emit(record);
}

// Does `change` to the store and reports it in `record`: done, or refused with why.
void change_and_report(rt::trace::Record record, const std::function<void()>& change) {
  std::string failure;
  try {
    change();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  emit_result(std::move(record), failure);
}

}  // namespace

void ScriptedHost::cmd_newstore(const Words& args) {
  const std::string& address = args[0].text;
  read_text(args[1], "user", 30);
  const std::string application = args.size() > 3 ? args[3].text : menu::kDefaultApplication;
  if (args.size() > 3) read_text(args[3], "application", 12);
  std::string display = address;
  try {
    display = sec::parse_address(address).display();
  } catch (const sec::StoreError& e) {
    throw ScriptError(e.what());
  }
  sec::OpenOptions options;
  options.create = true;
  options.password_cost = sec::PasswordCost::Minimal;
  const auto used = Kevo55::store::use(address, "scripted-host", options);
  std::string failure = used ? std::string() : used.fault().text();
  if (failure.empty()) {
    try {
      sec::FirstAdministrator first{args[1].text, args[2].text, menu::kDefaultGroup, application,
                                    "1.0"};
      Kevo55::store::current()->initialize(first, kScript);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  rt::trace::Record record;
  record["event"] = "newstore";
  record["store"] = display;
  record["user"] = args[1].text;
  emit_result(record, failure);
}

void ScriptedHost::cmd_adduser(const Words& args) {
  read_text(args[0], "user", 30);
  read_text(args[2], "group", 4);
  const std::shared_ptr<sec::Store> store = store_in_use();
  change_and_report({{"event", "adduser"}, {"user", args[0].text}, {"group", args[2].text}}, [&] {
    bool known = false;
    for (const sec::Group& g : store->list_groups()) known = known || g.code == args[2].text;
    if (!known) store->add_group({args[2].text, ""}, kScript);
    store->add_user({args[0].text, args[2].text, args[1].text, false, false}, kScript);
  });
}

void ScriptedHost::cmd_allow(const Words& args) {
  const std::shared_ptr<sec::Store> store = store_in_use();
  change_and_report(
      {{"event", "allow"}, {"subject", args[0].text}, {"procedure", args[1].text}}, [&] {
        sec::Rule rule;
        rule.application = "*";
        rule.subject = sec::Subject::parse(args[0].text);
        rule.procedure = args[1].text;
        rule.effect = sec::Effect::Allow;
        rule.rights = args.size() > 2 ? sec::Rights::from_digits(args[2].text) : sec::Rights::all();
        store->set_rule(rule, kScript);
      });
}

void ScriptedHost::cmd_storefault(const Words& args) {
  const int32_t fault =
      read_choice(args[0], "the fault",
                  {{"off", -1},
                   {"locked", static_cast<int32_t>(sec::Fault::Locked)},
                   {"unreachable", static_cast<int32_t>(sec::Fault::Unreachable)}});
  if (fault < 0) {
    sec::fault_seam::clear();
  } else {
    sec::fault_seam::inject(static_cast<sec::Fault>(fault));
  }
}

}  // namespace host
