/*
 * Prints, as text, why the store allows or refuses a user something, either for one procedure or
 * for the whole panel. Both entry points first make sure the user exists, then take their answers
 * from the store's own explanations. The panel report gathers its questions into one batch,
 * indexes the answers by normalised key, and lets the menu code decide from them which rows are
 * shown. If the panel opens, it goes on to control security, read through the user's loaded
 * decisions. The store is only queried, and the output goes to the stream the caller passes.
 */
#include "admin/explain.h"

#include <map>
#include <vector>

#include "admin/table.h"
#include "menu/catalogue.h"
#include "security/names.h"

namespace admin {

namespace {

// Rights are added for an allow only, and as digits, not as the names used elsewhere.
std::string RuleText(const sec::Rule& r) {
  std::string text = r.subject.text() + " " + (r.effect == sec::Effect::Allow ? "allow" : "deny") +
                     " " + r.procedure + " in " + r.application;
  if (r.effect == sec::Effect::Allow) text += " (rights " + r.rights.digits() + ")";
  return text;
}

// Throws for an unknown name, so callers can use the result without testing it.
sec::User KnownUser(sec::Store& store, const std::string& user) {
  auto found = store.find_user(user);
  if (!found)
    throw sec::StoreError(sec::Fault::NotFound, "no user named \"" + user + "\" in the store at " +
                                                    store.address().display());
  return std::move(*found);
}

// What control security makes of one control, as the panel applies it when opened
// from the application (not for a change).
std::string ControlEffect(char noejec, char ver) {
  // The second character refines the first: '1' with 'D' or 'd' greys the control, and '1' with
  // anything else hides it. With '2', any character but a space greys it for a change only; other
  // first characters leave it as it is.
  if (noejec == '1') return (ver == 'D' || ver == 'd') ? "greyed" : "hidden";
  if (noejec == '2') return ver != ' ' ? "greyed when opened for a change" : "unchanged";
  return "unchanged";
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

void ExplainProcedure(sec::Store& store, const std::string& user, const std::string& application,
                      const std::string& procedure, std::ostream& out) {
  // Called for its exception alone, so an unknown user is reported as such and not as a refusal.
  KnownUser(store, user);
  const sec::Explanation e = store.explain(user, application, procedure);
  out << user << " / " << application << " / " << procedure << ": " << sec::describe(e) << '\n';
  // What the user is told, where the palette shows the refusal.
  if (!e.decision.allowed) out << "the user is told: " << sec::refusal_reason(e) << '\n';
  if (e.matched.empty()) return;
  out << "rules that match, most specific first:\n";
  for (const sec::Rule& r : e.matched) {
    // The decision may rest on no rule, so that is tested before the comparison; the star marks
    // the matching rule that equals the deciding one.
    const bool deciding = e.decision.rule && *e.decision.rule == r;
    out << (deciding ? "  * " : "    ") << RuleText(r) << '\n';
  }
}

void ExplainPanel(sec::Store& store, const std::string& user, const std::string& application,
                  std::ostream& out) {
  const sec::User who = KnownUser(store, user);
  // Every question the panel can ask, asked of the store at once.
  std::vector<std::string> keys{std::string(menu::kPanelProcedure),
                                std::string(menu::kDefineSecurity),
                                std::string(menu::procedure::DulvoBrwBAT)};
  // Whatever is looked up later must be collected here: each gate that is set, and each row that
  // is either asked about or starts a thread. The remaining rows need no answer.
  for (const menu::Branch* branch : menu::kBranches) {
    if (!branch->gate.empty()) keys.push_back(menu::StoredKey(branch->gate));
    for (const menu::Row& row : branch->rows) {
      if (row.asked || menu::StartsAThread(row)) keys.push_back(menu::StoredKey(row.key));
    }
  }
  const std::vector<sec::Explanation> answers = store.explain_all(user, application, keys);
  std::map<std::string, const sec::Explanation*> by_key;
  // Answers are paired with keys by position. A key that occurs twice keeps its first answer,
  // since emplace does not replace. The map holds pointers into answers, which must therefore stay
  // alive and unchanged.
  for (std::size_t i = 0; i < answers.size() && i < keys.size(); ++i)
    by_key.emplace(sec::name_key(keys[i]), &answers[i]);
  // A key that was not collected makes at() throw. Collected keys went through StoredKey and these
  // did not, so the lookup relies on name_key bringing both forms to the same text.
  const auto answer = [&](std::string_view key) -> const sec::Explanation& {
    return *by_key.at(sec::name_key(key));
  };

  const menu::Opening opening =
      menu::Open([&](std::string_view key) { return answer(key).decision.allowed; });
  const sec::Explanation& own = answer(menu::kPanelProcedure);
  out << "Panel of " << user << " (" << (who.group.empty() ? "no group" : "group " + who.group)
      << (who.disabled ? ", disabled"
          : who.locked ? ", locked"
                       : "")
      << ") in " << application << '\n';
  out << menu::kPanelProcedure << ": " << sec::describe(own) << '\n';
  if (!opening.opens) {
    out << "The panel does not open: every row below is absent.\n";
  } else {
    const sec::Rights& r = own.decision.rights;
    out << "Rights: Kevo:A_ADI " << r.add << ", Kevo:A_MOD " << r.modify << ", Kevo:A_BOR "
        << r.remove << ", Kevo:A_VERONLY " << r.view_only << '\n';
  }
  out << '\n';

  Table table({"ROW", "TEXT", "KEY", "SHOWN", "WHY"});
  int number = 0;
  for (const menu::Branch* branch : menu::kBranches) {
    for (const menu::Row& row : branch->rows) {
      bool shown = false;
      // Compared by address, so two rows with equal keys or texts are still told apart; this needs
      // the shown list to point at the catalogue's own rows.
      for (const menu::Row* s : opening.shown) shown = shown || s == &row;
      std::string why;
      // The first reason that applies is given, from the widest to the narrowest. A row under a
      // refused gate names the branch, even if the row's own key would be allowed.
      if (!opening.opens) {
        why = "no panel";
      } else if (!branch->gate.empty() && !answer(branch->gate).decision.allowed) {
        why = "branch " + menu::StoredKey(branch->gate) + " " + sec::describe(answer(branch->gate));
      } else if (!row.asked && menu::StartsAThread(row)) {
        // The panel shows it unasked; the procedure asks about itself as it starts.
        const sec::Explanation& own_answer = answer(row.key);
        why = std::string("shown; the procedure ") +
              (own_answer.decision.allowed ? "runs: " : "refuses to start: ") +
              sec::describe(own_answer);
      } else if (!row.asked) {
        why = row.launch == menu::Launch::Nothing ? "always shown (starts nothing)"
                                                  : "always shown (another application's frame)";
      } else {
        why = sec::describe(answer(row.key));
      }
      // Two spaces for each level below the first: level 1 gives none, and 3 or -3 gives four. The
      // sign is dropped, and a level of 0 must not occur, as the subtraction would go negative and
      // become a huge size.
      const std::string indent(2 * static_cast<std::size_t>(std::abs(row.level) - 1), ' ');
      // The number advances only for shown rows, so the numbering has no gaps and absent rows
      // carry "-".
      table.add({shown ? std::to_string(++number) : "-", indent + std::string(row.text),
                 menu::StoredKey(row.key), shown ? "yes" : "no", why});
    }
  }
  table.print(out);
  if (!opening.opens) return;

  // Control security through the user's loaded decisions: the very answers the
  // service gives the panel.
  const auto decisions = store.load_decisions(user, application);
  // Only the first character counts below: a text starting with '1' means defined, and an empty
  // one means not defined.
  const std::string defined = decisions->procedure_security(menu::kPanelProcedure);
  const std::string group = decisions->user().group;
  out << '\n'
      << "Control security of " << menu::kPanelProcedure << ": LEERSPR answers " << Quoted(defined)
      << (defined.rfind('1', 0) == 0 ? " (defined)" : " (not defined: every button as designed)")
      << '\n';
  if (defined.rfind('1', 0) == 0) {
    Table controls({"CONTROL", "GROUP", "SCCNOEJEC", "SCCVER", "EFFECT"});
    for (std::string_view control : menu::kSecuredControls) {
      // Looked up for the user's group, which may be empty and is then printed as "(none)". The
      // first two characters of the answer are read, so it has to hold at least two.
      const auto scc = decisions->control(menu::kPanelProcedure, control, group);
      controls.add({std::string(control), group.empty() ? "(none)" : group,
                    Quoted(std::string(1, scc[0])), Quoted(std::string(1, scc[1])),
                    ControlEffect(scc[0], scc[1])});
    }
    controls.print(out);
  }
  out << "Definidos por Usuario (" << menu::procedure::DulvoBrwBAT
      << ", started unasked; the procedure asks itself): "
      << sec::describe(answer(menu::procedure::DulvoBrwBAT)) << '\n';
  out << "Alt+F12 (define control security, " << menu::kDefineSecurity
      << "): " << sec::describe(answer(menu::kDefineSecurity)) << '\n';
}

}  // namespace admin
