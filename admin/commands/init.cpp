// init: the store and its first administrator.
#include <iostream>

#include "admin/commands/commands.h"
#include "admin/secret_input.h"
#include "menu/catalogue.h"
#include "security/names.h"

namespace admin::commands {

namespace {

// The initialisers here are the real defaults: they apply when an option is left out, and the help
// for the group and application options shows them too.
struct InitOptions {
  std::string admin;
  std::string group = menu::kDefaultGroup;
  std::string application = menu::kDefaultApplication;
  std::string version_text;
  sec::StoreRoles roles;
};

// Takes the options by reference to change them: a name typed at the prompt is stored in o.admin,
// and the checks, the prompt for the password and the closing message then use it as if it had
// come from --admin.
void Init(Tool& t, InitOptions& o) {
  if (o.admin.empty())
    o.admin = AskLine("First administrator's user name",
                      "no terminal to ask for the first administrator: give --admin NAME");
  // Everything that can be checked is checked before the store is created, so a
  // mistyped name leaves no empty store behind.
  sec::check_name(o.admin, "user name", sec::kUserWidth);
  sec::check_name(o.group, "group code", sec::kGroupWidth);
  sec::check_name(o.application, "application code", sec::kApplicationWidth);
  sec::check_text(o.version_text, "version text", sec::kVersionWidth);
  // The password is asked for only here, after the names have passed, so a mistyped code is
  // refused before anybody has to type a secret.
  sec::FirstAdministrator first{o.admin, t.password("Password for " + o.admin), o.group,
                                o.application, o.version_text};
  // From here on a secret is held in memory, so whatever can throw stays inside this block: the
  // handler wipes the password and passes the same exception on. A new step that can fail belongs
  // inside it, before the wipe on the normal path.
  try {
    // Checked before create_store, so an unacceptable password does not leave an empty store
    // either.
    sec::check_password(first.password);
    sec::Store& store = t.create_store(o.roles);
    // create_store can hand back a store that already has contents; this test keeps initialize
    // from running over an existing set-up.
    if (!store.empty())
      Refuse(sec::Fault::Conflict, "the store at " + store.address().display() +
                                       " is already set up; nothing was changed");
    store.initialize(first, t.actor());
  } catch (...) {
    Wipe(first.password);
    throw;
  }
  Wipe(first.password);
  t.out() << "store " << t.store().address().display() << " set up: " << o.admin << " (group "
          << o.group << ") may run everything in every application\n";
  const sec::StoreFacts facts = t.store().facts();
  // The role advice is printed only when the store reports a desktop role; with none, the GRANT
  // line would have no name to show.
  if (!facts.desktop_role.empty()) {
    // Nobody reaches the store's tables: people's login roles (or one shared by the
    // desktops) are given the role for what they do.
    t.out() << "desktops sign in as a login role granted " << facts.desktop_role << " (GRANT "
            << facts.desktop_role << " TO login_role), administrators as one granted "
            << facts.admin_role << "\n";
  }
  // Every desktop will reach the store as this tool did: say so while it is cheap
  // to change.
  if (facts.transport == sec::StoreFacts::kPlainTcp) {
    // A warning only: it goes to standard error, apart from the result on standard output, and the
    // store stays set up.
    std::cerr << "ordav-admin: warning: this connection to the store is neither a Unix socket "
                 "nor TLS: sign-ins and the store's contents cross the network unencrypted; "
                 "give the address sslmode=verify-full and the office's certificate authority "
                 "(sslrootcert=...)\n";
  }
}

}  // namespace

void AddInit(Commands& c) {
  auto o = c.options<InitOptions>();
  CLI::App* sub = c.command(nullptr, "init",
                            "Create the store and its first administrator, who may run everything "
                            "(on PostgreSQL, also the store's roles: that needs CREATEROLE)",
                            [o](Tool& t) { Init(t, *o); });
  sub->add_option("--admin", o->admin, "The administrator's user name (asked when not given)");
  sub->add_option("--group", o->group, "The administrators' group, created")->capture_default_str();
  sub->add_option("--application", o->application, "The application, created")
      ->capture_default_str();
  sub->add_option("--version-text", o->version_text, "The application's version text");
  sub->add_option("--owner-role", o->roles.owner,
                  "PostgreSQL: the role that owns the store, which cannot log in "
                  "(default ordav_DATABASE_owner)");
  sub->add_option("--desktop-role", o->roles.desktop,
                  "PostgreSQL: the role granted to desktops' login roles "
                  "(default ordav_DATABASE_desktop)");
  sub->add_option("--admin-role", o->roles.admin,
                  "PostgreSQL: the role granted to administrators' login roles "
                  "(default ordav_DATABASE_admin)");
  c.password_option(sub);
}

}  // namespace admin::commands
