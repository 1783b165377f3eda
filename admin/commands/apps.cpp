// app: add, version, show-refused, remove, list.
#include "admin/commands/commands.h"
#include "admin/table.h"

namespace admin::commands {

namespace {

// Shared by the noun's commands: add and version both fill version_text, and show holds the raw on
// or off word until the action checks it.
struct AppOptions {
  std::string code;
  std::string version_text;
  std::string show;
};

// Needs no options, so its signature already fits Action and it is passed to command() without a
// lambda.
void ListApplications(Tool& t) {
  Table table({"CODE", "VERSION-TEXT"});
  for (const sec::Application& a : t.store().list_applications())
    table.add({a.code, a.version_text});
  table.print(t.out());
}

}  // namespace

void AddApps(Commands& c) {
  auto o = c.options<AppOptions>();
  CLI::App* apps = c.noun("app", "Applications: add, version, remove, list");

  CLI::App* add = c.command(apps, "add", "Add an application", [o](Tool& t) {
    // The braces follow the order code, then version text; the latter is empty when --version-text
    // is not given. A failure throws, so the line below is printed only once the store call has
    // returned.
    t.store().add_application({o->code, o->version_text}, t.actor());
    t.out() << "application " << o->code << " added\n";
  });
  add->add_option("CODE", o->code, "Application code, up to 12 characters")->required();
  add->add_option("--version-text", o->version_text, "The version text the panel shows");

  CLI::App* version = c.command(apps, "version", "Set an application's version text", [o](Tool& t) {
    t.store().set_version_text(o->code, o->version_text, t.actor());
    t.out() << "application " << o->code << ": version text set\n";
  });
  version->add_option("CODE", o->code, "Application code")->required();
  version->add_option("TEXT", o->version_text, "The version text")->required();

  CLI::App* remove = c.command(
      apps, "remove", "Remove an application with its rules and control security", [o](Tool& t) {
        // The store gets just the code; this action does not remove rules or control security one
        // by one.
        t.store().remove_application(o->code, t.actor());
        t.out() << "application " << o->code << " removed\n";
      });
  remove->add_option("CODE", o->code, "Application code")->required();

  CLI::App* refused = c.command(
      apps, "show-refused",
      "Whether Ir a… shows the application's users what they may not run, why, and lets them "
      "ask for it (off until set)",
      [o](Tool& t) {
        // Checked before store() is called, so a mistyped value is refused without asking for a
        // password.
        const bool show = OnOff(o->show, "show-refused");
        t.store().set_show_refused(o->code, show, t.actor());
        t.out() << "application " << o->code << ": refused options " << (show ? "shown" : "hidden")
                << " in Ir a…\n";
      });
  refused->add_option("CODE", o->code, "Application code")->required();
  // Kept as text rather than bound to a bool, so that OnOff decides which words count and writes
  // the message.
  refused->add_option("ON|OFF", o->show, "on or off")->required();

  c.command(apps, "list", "List the applications", ListApplications);
}

}  // namespace admin::commands
