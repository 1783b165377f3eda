// group: add, rename, remove, list.
#include "admin/commands/commands.h"
#include "admin/table.h"

namespace admin::commands {

namespace {

// The commands that take arguments share one of these, so a field has to make sense for each
// command that binds it; name stays empty unless add or rename is given one.
struct GroupOptions {
  std::string code;
  std::string name;
};

void ListGroups(Tool& t) {
  Table table({"CODE", "NAME"});
  for (const sec::Group& gr : t.store().list_groups()) table.add({gr.code, gr.name});
  table.print(t.out());
}

}  // namespace

// Each lambda copies the pointer to the options, not the options themselves, so it reads what the
// parser stored by the time the command runs rather than the empty strings present at
// registration.
void AddGroups(Commands& c) {
  auto o = c.options<GroupOptions>();
  CLI::App* groups = c.noun("group", "Groups: add, rename, remove, list");

  CLI::App* add = c.command(groups, "add", "Add a group", [o](Tool& t) {
    t.store().add_group({o->code, o->name}, t.actor());
    t.out() << "group " << o->code << " added\n";
  });
  add->add_option("CODE", o->code, "Group code, up to 4 characters")->required();
  // Not required, unlike the name in rename: when it is left out, add_group receives an empty
  // name.
  add->add_option("NAME", o->name, "The group's name");

  CLI::App* rename = c.command(groups, "rename", "Change a group's name", [o](Tool& t) {
    t.store().rename_group(o->code, o->name, t.actor());
    t.out() << "group " << o->code << " renamed\n";
  });
  rename->add_option("CODE", o->code, "Group code")->required();
  rename->add_option("NAME", o->name, "The new name")->required();

  CLI::App* remove =
      c.command(groups, "remove", "Remove an empty group with its rules", [o](Tool& t) {
        t.store().remove_group(o->code, t.actor());
        t.out() << "group " << o->code << " removed\n";
      });
  remove->add_option("CODE", o->code, "Group code")->required();

  c.command(groups, "list", "List the groups", ListGroups);
}

}  // namespace admin::commands
