// control: define, set, clear, list: control security per procedure, control and group.
#include "admin/commands/commands.h"
#include "admin/table.h"
#include "security/names.h"

namespace admin::commands {

namespace {

// One struct for the noun's four commands; the notes name the commands that read a field. The two
// characters stay text until SccCharacter has checked them.
struct ControlOptions {
  std::string procedure;
  std::string state;    // define: on or off
  std::string control;  // set, clear
  std::string group;    // set, clear
  std::string noejec;   // set
  std::string ver;      // set
  std::string application;
};

// One character of control security; "-" and "" stand for a space, which a shell
// makes awkward to give.
char SccCharacter(const std::string& text, const char* what, std::string_view allowed) {
  // "1" gives '1' and "-" gives a space. "12" is refused for its length, even though its first
  // character may be allowed. The space has to be in allowed for "-" to pass, which is why both
  // callers' lists begin with one.
  const char c = (text.empty() || text == "-") ? ' ' : text.front();
  if (text.size() > 1 || allowed.find(c) == std::string_view::npos)
    Refuse(sec::Fault::BadInput, std::string(what) + " is one of \"" + std::string(allowed) +
                                     "\" (\"-\" for a space), not \"" + text + "\"");
  return c;
}

void Define(Tool& t, const ControlOptions& o) {
  // Braced values are evaluated left to right, so with --application left out the sign-in happens
  // before OnOff looks at the state.
  sec::ProcedureSecurity row{t.application(o.application, false), o.procedure,
                             OnOff(o.state, "define")};
  // The name is checked against the procedure width before the row is sent to the store.
  sec::check_name(row.procedure, "procedure", sec::kProcedureWidth);
  t.store().set_procedure_security(row, t.actor());
  t.out() << "control security of " << row.procedure << " in " << row.application << ": "
          << (row.defined ? "defined" : "not defined") << '\n';
}

// Serves both set and clear. Clearing sends the same set_control_rule call with a space in both
// characters, so the store sees no separate kind of request.
void Set(Tool& t, const ControlOptions& o, bool clear) {
  sec::ControlRule rule;
  rule.procedure = o.procedure;
  rule.control = o.control;
  rule.group = o.group;
  // The clear command takes neither character on its line, so their texts are not read for it.
  rule.noejec = clear ? ' ' : SccCharacter(o.noejec, "SCCNOEJEC", " 12");
  rule.ver = clear
                 ? ' '
                 : SccCharacter(o.ver, "SCCVER",
                                " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  // The three names are checked before application(), which may open the store and ask for a
  // password, so a bad name is refused first.
  sec::check_name(rule.procedure, "procedure", sec::kProcedureWidth);
  sec::check_name(rule.control, "control name", sec::kControlWidth);
  sec::check_name(rule.group, "group code", sec::kGroupWidth);
  rule.application = t.application(o.application, false);
  t.store().set_control_rule(rule, t.actor());
  // Reports the characters taken from the rule, so a "-" on the line is shown as the space that
  // was sent.
  t.out() << rule.control << " of " << rule.procedure << " for group " << rule.group << ": "
          << (clear ? "cleared"
                    : "SCCNOEJEC \"" + std::string(1, rule.noejec) + "\" SCCVER \"" +
                          std::string(1, rule.ver) + "\"")
          << '\n';
}

void List(Tool& t, const ControlOptions& o) {
  // Resolved once, so that both tables are about the same application.
  const std::string application = t.application(o.application, false);
  Table procedures({"PROCEDURE", "DEFINED"});
  for (const auto& p : t.store().list_procedure_security(application)) {
    // The store call takes no procedure, so the rows are filtered here. Comparing name_key of both
    // sides lets spellings with the same key match; without a procedure each row is kept.
    if (o.procedure.empty() || sec::name_key(p.procedure) == sec::name_key(o.procedure))
      procedures.add({p.procedure, p.defined ? "yes" : "no"});
  }
  procedures.print(t.out());
  t.out() << '\n';
  Table controls({"PROCEDURE", "CONTROL", "GROUP", "SCCNOEJEC", "SCCVER"});
  // Here the store does the filtering: it gets the procedure as typed, or empty when none was
  // named.
  for (const auto& r : t.store().list_control_rules(application, o.procedure)) {
    // The characters are put in quotes because a space, which is a real value here, would
    // otherwise look like an empty cell.
    controls.add({r.procedure, r.control, r.group, "\"" + std::string(1, r.noejec) + "\"",
                  "\"" + std::string(1, r.ver) + "\""});
  }
  controls.print(t.out());
}

}  // namespace

void AddControl(Commands& c) {
  auto o = c.options<ControlOptions>();
  CLI::App* control = c.noun("control", "Control security per procedure, control and group");

  CLI::App* define =
      c.command(control, "define", "Whether control security is defined for a procedure (LEERSPR)",
                [o](Tool& t) { Define(t, *o); });
  define->add_option("PROCEDURE", o->procedure, "The procedure (Ordav:TreeApp)")->required();
  define->add_option("STATE", o->state, "on or off")->required();
  c.application_option(define, o->application, "");

  CLI::App* set =
      c.command(control, "set", "One control's SCCNOEJEC and SCCVER for a group (LEERSCC)",
                [o](Tool& t) { Set(t, *o, false); });
  set->add_option("PROCEDURE", o->procedure, "The procedure")->required();
  set->add_option("CONTROL", o->control, "The control (?Button7)")->required();
  set->add_option("GROUP", o->group, "The group's code")->required();
  set->add_option("NOEJEC", o->noejec, "SCCNOEJEC: 1 secured, 2 secured on a change, - none")
      ->required();
  set->add_option("VER", o->ver, "SCCVER: D greyed, another letter hidden, - none")->required();
  c.application_option(set, o->application, "");

  CLI::App* clear = c.command(control, "clear", "Remove one control's setting for a group",
                              [o](Tool& t) { Set(t, *o, true); });
  // The first three positionals match those of set, so a set line becomes a clear line by dropping
  // its last two words.
  clear->add_option("PROCEDURE", o->procedure, "The procedure")->required();
  clear->add_option("CONTROL", o->control, "The control")->required();
  clear->add_option("GROUP", o->group, "The group's code")->required();
  c.application_option(clear, o->application, "");

  CLI::App* list =
      c.command(control, "list", "List control security", [o](Tool& t) { List(t, *o); });
  list->add_option("PROCEDURE", o->procedure, "Only this procedure's");
  // Unlike alias list, leaving this out does not list all applications: List goes through
  // application(), which refuses when the store has several.
  c.application_option(list, o->application, "");
}

}  // namespace admin::commands
