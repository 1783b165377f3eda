// alias: add, remove, list: words an option answers to in the keyboard palette.
#include "admin/commands/commands.h"
#include "admin/table.h"

namespace admin::commands {

namespace {

// One struct serves the noun's three commands. Only one of them runs per line, and the fields it
// does not take stay empty.
struct AliasOptions {
  std::string procedure;
  std::vector<std::string> words;
  std::string application;
};

// The space goes in front of a word once out holds something, so {"print", "list"} gives "print
// list" and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace

void AddAliases(Commands& c) {
  // Each action captures this pointer by value; the fields are filled during the parse and read
  // when the action runs.
  auto o = c.options<AliasOptions>();
  CLI::App* aliases = c.noun("alias", "Words an option answers to in Ir a…: add, remove, list");

  CLI::App* add =
      c.command(aliases, "add", "Give an option words (replacing any it had)", [o](Tool& t) {
        const std::string app = t.application(o->application, false);
        const std::string words = joined(o->words);
        t.store().set_option_alias({app, o->procedure, words}, t.actor());
        t.out() << "alias of " << o->procedure << " in " << app << ": " << words << "\n";
      });
  add->add_option("PROCEDURE", o->procedure, "The option's procedure, as Pelun:BrwANS")->required();
  // CLI11 fills positionals in the order they are added, and a vector takes the rest, so this must
  // follow PROCEDURE.
  add->add_option("WORDS", o->words, "The words, as many as wanted")->required();
  c.application_option(add, o->application, "");

  CLI::App* remove = c.command(aliases, "remove", "Take an option's words away", [o](Tool& t) {
    const std::string app = t.application(o->application, false);
    // A false return becomes an error, so removing words that are not there ends with status 1
    // instead of claiming success.
    if (!t.store().remove_option_alias(app, o->procedure, t.actor()))
      throw sec::StoreError(sec::Fault::NotFound, o->procedure + " has no words in " + app);
    t.out() << "alias of " << o->procedure << " in " << app << " removed\n";
  });
  remove->add_option("PROCEDURE", o->procedure, "The option's procedure")->required();
  c.application_option(remove, o->application, "");

  CLI::App* list = c.command(aliases, "list", "List the options' words", [o](Tool& t) {
    // application() is skipped when the option is left out, because it would insist on a single
    // application; the empty code asks for all of them.
    const std::string app = o->application.empty() ? "" : t.application(o->application, true);
    Table table({"APPLICATION", "PROCEDURE", "WORDS"});
    for (const sec::OptionAlias& a : t.store().list_option_aliases(app))
      table.add({a.application, a.procedure, a.words});
    table.print(t.out());
  });
  c.application_option(list, o->application, " (all when left out)");
}

}  // namespace admin::commands
