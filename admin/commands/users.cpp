// user: add, password, disable, enable, unlock, group, preferences, list.
#include "admin/commands/commands.h"
#include "admin/secret_input.h"
#include "admin/table.h"
#include "security/names.h"

namespace admin::commands {

namespace {

// Preferences takes its switches as text because it needs three states: on, off and not given,
// which is the empty string. The plain flags of add need only two, since a new user has no earlier
// setting to keep.
struct UserOptions {
  std::string name;
  std::string group;             // add: --group; group: GROUP
  bool hide_tree = false;        // add: --hide-tree
  bool floating = false;         // add: --floating
  bool must_change = false;      // add: --must-change-password
  std::string hide_tree_switch;  // preferences: --hide-tree on|off
  std::string floating_switch;   // preferences: --floating on|off
};

void Add(Tool& t, const UserOptions& o) {
  sec::check_name(o.name, "user name", sec::kUserWidth);
  sec::Store& store = t.store();  // a store that cannot be opened fails before the question
  // The fields are filled by position, and the password is asked for while the list is being
  // built, after the name check and the opening of the store.
  sec::NewUser user{o.name,      o.group,    t.password("Password for " + o.name),
                    o.hide_tree, o.floating, o.must_change};
  // Whether add_user succeeds or throws, this copy of the password is wiped before control leaves
  // the function; the exception itself is passed on unchanged.
  try {
    store.add_user(user, t.actor());
  } catch (...) {
    Wipe(user.password);
    throw;
  }
  Wipe(user.password);
  t.out() << "user " << o.name << " added" << (o.group.empty() ? "" : " to group " + o.group)
          << (o.must_change ? "; a new password is asked at the first sign-in" : "") << '\n';
}

void Password(Tool& t, const UserOptions& o) {
  sec::Store& store = t.store();
  // The name is looked up before the question, so nobody types a new password for a user who does
  // not exist.
  if (!store.find_user(o.name))
    Refuse(sec::Fault::NotFound,
           "no user named \"" + o.name + "\" in the store at " + store.address().display());
  std::string password = t.password("New password for " + o.name);
  try {
    store.set_password(o.name, password, t.actor());
  } catch (...) {
    Wipe(password);
    throw;
  }
  Wipe(password);
  // Read again after the change, because the message reports what the store now holds instead of
  // assuming that a new password must be chosen. The result is tested first, in case the user can
  // no longer be found.
  const auto after = store.find_user(o.name);
  t.out() << "password of " << o.name << " set"
          << (after && after->must_change_password
                  ? "; " + o.name + " must choose a new one at the next sign-in"
                  : "")
          << '\n';
}

// An empty group is a valid request here, not an error: it takes the user out of any group, and
// the message says so.
void Group(Tool& t, const UserOptions& o) {
  t.store().set_user_group(o.name, o.group, t.actor());
  t.out() << "user " << o.name << ": " << (o.group.empty() ? "in no group" : "group " + o.group)
          << '\n';
}

// The store takes both preferences together, so a switch that was left out has to be filled in
// from the user's present record. With hide-tree on and only "--floating off" given, the call
// passes true and false, and hide-tree stays on.
void Preferences(Tool& t, const UserOptions& o) {
  sec::Store& store = t.store();
  const auto user = store.find_user(o.name);
  if (!user)
    Refuse(sec::Fault::NotFound,
           "no user named \"" + o.name + "\" in the store at " + store.address().display());
  // Without this test a call with neither switch would write the old values back and report
  // success.
  if (o.hide_tree_switch.empty() && o.floating_switch.empty())
    Refuse(sec::Fault::BadInput, "nothing to change: give --hide-tree or --floating");
  const bool hide =
      o.hide_tree_switch.empty() ? user->hide_tree : OnOff(o.hide_tree_switch, "--hide-tree");
  const bool floating =
      o.floating_switch.empty() ? user->floating : OnOff(o.floating_switch, "--floating");
  store.set_user_preferences(o.name, hide, floating, t.actor());
  t.out() << "user " << o.name << ": hide-tree " << (hide ? "on" : "off") << ", floating "
          << (floating ? "on" : "off") << '\n';
}

void ListUsers(Tool& t) {
  Table table({"NAME", "GROUP", "STATE", "FAILED", "HIDE-TREE", "FLOATING", "CREATED"});
  for (const sec::User& u : t.store().list_users()) {
    // Disabled wins over locked: a user who is both is listed as "disabled", and the lock shows
    // only once the account is enabled.
    const char* state = u.disabled ? "disabled" : u.locked ? "locked" : "enabled";
    table.add({u.name, u.group.empty() ? "-" : u.group, state, std::to_string(u.failed_attempts),
               u.hide_tree ? "yes" : "no", u.floating ? "yes" : "no", u.created_at});
  }
  table.print(t.out());
}

// A change of one user that needs nothing but the name.
using Change = void (*)(sec::Store&, const std::string& name, const sec::Actor&);

// Registers one command that takes only a name. The callback runs after this function has
// returned, so it copies the shared pointer and keeps the options alive; done is kept as a bare
// pointer and must point to text that lasts as long, such as a literal.
void AddChange(Commands& c, CLI::App* users, const std::shared_ptr<UserOptions>& o,
               const char* name, const char* help, Change change, const char* done) {
  CLI::App* sub = c.command(users, name, help, [o, change, done](Tool& t) {
    change(t.store(), o->name, t.actor());
    t.out() << "user " << o->name << " " << done << '\n';
  });
  sub->add_option("NAME", o->name, "User name")->required();
}

}  // namespace

// All the user commands bind into one UserOptions. The option names --hide-tree and --floating
// exist twice with different meanings: flags on add, and switches taking a value on preferences,
// each bound to its own field.
void AddUsers(Commands& c) {
  auto o = c.options<UserOptions>();
  CLI::App* users = c.noun("user",
                           "Users: add, password, disable, enable, unlock, "
                           "preferences, list");

  CLI::App* add =
      c.command(users, "add", "Add a user (the password is asked)", [o](Tool& t) { Add(t, *o); });
  add->add_option("NAME", o->name, "User name, up to 30 characters")->required();
  add->add_option("--group", o->group, "The user's group");
  add->add_flag("--hide-tree", o->hide_tree, "Hide the panel after starting an option");
  add->add_flag("--floating", o->floating, "The panel floats instead of docking");
  add->add_flag("--must-change-password", o->must_change,
                "The user chooses a password of their own at the first sign-in");
  c.password_option(add);

  CLI::App* pw =
      c.command(users, "password",
                "Set a user's password; the user must choose a new one at the next sign-in",
                [o](Tool& t) { Password(t, *o); });
  pw->add_option("NAME", o->name, "User name")->required();
  c.password_option(pw);

  // The lambdas passed to AddChange must capture nothing, since Change is a plain function
  // pointer. Disable and enable are the same store call with true or false.
  AddChange(
      c, users, o, "disable", "Refuse the user everything, signing in included",
      [](sec::Store& s, const std::string& n, const sec::Actor& a) { s.set_disabled(n, true, a); },
      "disabled");
  AddChange(
      c, users, o, "enable", "Let a disabled user back in",
      [](sec::Store& s, const std::string& n, const sec::Actor& a) { s.set_disabled(n, false, a); },
      "enabled");
  // A store call of its own, separate from set_disabled, because being locked and being disabled
  // are two different states of a user.
  AddChange(
      c, users, o, "unlock", "Clear the lock and the count of failed sign-ins",
      [](sec::Store& s, const std::string& n, const sec::Actor& a) { s.unlock_user(n, a); },
      "unlocked");

  CLI::App* group = c.command(users, "group", "Put a user into a group, or into none",
                              [o](Tool& t) { Group(t, *o); });
  group->add_option("NAME", o->name, "User name")->required();
  // Left optional on purpose of the command: with no code the field stays empty, which Group
  // passes on as no group.
  group->add_option("GROUP", o->group, "The group's code; leave out for none");

  CLI::App* prefs =
      c.command(users, "preferences", "Set the panel's hide-tree and floating options",
                [o](Tool& t) { Preferences(t, *o); });
  prefs->add_option("NAME", o->name, "User name")->required();
  prefs->add_option("--hide-tree", o->hide_tree_switch, "on or off");
  prefs->add_option("--floating", o->floating_switch, "on or off");

  c.command(users, "list", "List the users", ListUsers);
}

}  // namespace admin::commands
