// The console's way into the store (administration.h). Every call finds the store
// and the signed-in user afresh through the store session, checks that the user may
// administer, runs one store operation with the signed-in user as its actor, and
// turns a refusal into one sentence for the console.
#include "modules/kevo55/administration.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>

#include "modules/kevo55/store_session.h"
#include "modules/rundel/rundel.h"
#include "runtime/fixed_text.h"
#include "security/decisions.h"
#include "security/errors.h"
#include "security/names.h"
#include "security/password.h"
#include "security/store.h"

namespace Kevo55::admin {
namespace {

constexpr const char* kNoStore =
    "No hay un almacén de seguridad en uso: la consola de administración trabaja sobre él.";

// An administrator is whom the store holds as one (the flag it keeps, and checks
// again itself on every administration call): an enabled user so marked. Rules do not
// make one; they only decide what the panel shows.
bool administrator_now(sec::Store& store, const std::string& user) {
  // A name the store does not hold gives an empty answer, which counts as not an administrator.
  // The store is asked at each call, so a user disabled during the session loses the console at
  // the next operation.
  const auto found = store.find_user(user);
  return found && found->administrator && !found->disabled;
}

// What one operation needs, gathered once. The shared pointer keeps the store alive until the
// operation ends, even if the session lets go of it meanwhile.
struct Context {
  std::shared_ptr<sec::Store> store;
  sec::Actor actor;
};

// A refusal in the console's words, whole as it stands.
base::Fault refusal(std::string sentence) { return {std::move(sentence), {}}; }

// The store's no to what was being done ("No se pudo agregar el grupo: ...").
base::Fault refused_by_store(const std::string& what, const sec::StoreError& e) {
  // The fault has two parts: the sentence and the store's own words. `what` continues "No se
  // pudo", so callers pass an infinitive phrase such as "quitar el grupo".
  return {"No se pudo " + what, e.what()};
}

// No store in use, or the one named cannot be used.
base::Fault no_store() { return refusal(store::active() ? store::fault() : kNoStore); }

// The store and the actor for an administrator's operation, or the reason there is none.
Result<Context> administrator() {
  // The tests run from the general to the particular: a store, then a signed-in name, then the
  // administrator flag. The last one dereferences the store, so it cannot move above the null
  // test.
  Context c;
  c.store = store::current();
  const std::string user = store::signed_in_user();
  if (!c.store) return no_store();
  if (user.empty()) return refusal("Nadie ha iniciado sesión en el almacén de seguridad.");
  if (!administrator_now(*c.store, user))
    return refusal("Solo un administrador del almacén de seguridad puede cambiarlo; " + user +
                   " no lo es.");
  c.actor = {user, store::origin()};
  return c;
}

// Runs `operation` as the signed-in administrator; done, or the reason it was refused,
// saying what was being done.
Result<void> as_administrator(
    const std::string& what, const std::function<void(sec::Store&, const sec::Actor&)>& operation) {
  // An operation refuses by throwing sec::StoreError, whether the store throws it or the lambda
  // does, as remove_group and revoke_rule do; the catch below joins it to `what`. Other exception
  // types are not turned into faults here.
  auto c = administrator();
  if (!c) return c.fault();
  try {
    operation(*c->store, c->actor);
  } catch (const sec::StoreError& e) {
    return refused_by_store(what, e);
  }
  return base::Done();
}

// The same for reading: what `read` answers, or the reason it was refused.
template <class Read>
auto reading(const std::string& what, Read read)
    -> Result<std::invoke_result_t<Read, sec::Store&>> {
  // Reading asks for an administrator just as changing does, which is why own_user does not come
  // through here. The result type follows the callable: a lambda that returns
  // std::vector<UserLine> makes this a Result of that vector.
  auto c = administrator();
  if (!c) return c.fault();
  try {
    return read(*c->store);
  } catch (const sec::StoreError& e) {
    return refused_by_store(what, e);
  }
}

// Filled by position, so the order must match the fields of UserLine. Several neighbours are
// bools, and two of them swapped would still compile.
UserLine line_of(const sec::User& u) {
  return {u.name,     u.group,           u.disabled,
          u.locked,   u.failed_attempts, u.hide_tree,
          u.floating, u.administrator,   u.must_change_password};
}

// Turns a console line into the store's rule. Subject::parse throws sec::StoreError on a subject
// it cannot read, so the callers run this inside as_administrator or reading, where the throw
// becomes a refusal.
sec::Rule rule_of(const RuleLine& line) {
  sec::Rule r;
  r.application = line.application.empty() ? "*" : line.application;
  r.subject = sec::Subject::parse(line.subject);
  r.procedure = line.procedure;
  r.effect = line.deny ? sec::Effect::Deny : sec::Effect::Allow;
  // A deny carries no rights: whatever flags the line has are dropped. For an allow the four are
  // given by position, in the order add, modify, remove, view-only.
  if (!line.deny) r.rights = {line.add, line.modify, line.remove, line.view_only};
  return r;
}

// The way back from rule_of. A line saved with a blank application returns with "*", since rule_of
// wrote it so.
RuleLine line_of(const sec::Rule& r) {
  RuleLine l;
  l.application = r.application;
  l.subject = r.subject.text();
  l.procedure = r.procedure;
  l.deny = r.effect == sec::Effect::Deny;
  l.add = r.rights.add;
  l.modify = r.rights.modify;
  l.remove = r.rights.remove;
  l.view_only = r.rights.view_only;
  return l;
}

std::string rule_text(const sec::Rule& r) {
  std::string t = r.subject.text() + (r.effect == sec::Effect::Deny ? " deny " : " allow ") +
                  r.procedure + " in " + r.application;
  // Only an allow shows its rights. This text is for reading: the added words take the line beyond
  // the three or five that parse_rule accepts.
  if (r.effect == sec::Effect::Allow) t += " (rights " + r.rights.digits() + ")";
  return t;
}

Why why_of(const sec::Explanation& e) {
  Why why{e.decision.allowed, sec::describe(e), {}};
  for (const sec::Rule& r : e.matched) why.matched.push_back(rule_text(r));
  return why;
}

// Both sides are folded with name_key, so the search compares names by key and not by spelling. A
// blank `part` matches everything, which is how an empty filter lets every rule through.
bool contains_folded(std::string_view text, std::string_view part) {
  return part.empty() || sec::name_key(text).find(sec::name_key(part)) != std::string::npos;
}

}  // namespace

Access access() {
  Access a;
  a.user = store::signed_in_user();
  const auto current = store::current();
  // A store can be named and still be unusable, so both a current store and an empty fault text
  // are required.
  a.store = current != nullptr && store::fault().empty();
  if (!store::active() || !current) {
    a.message = store::active() ? store::fault() : kNoStore;
    return a;
  }
  try {
    if (const auto c = administrator(); !c) a.message = c.fault().text();
  } catch (const sec::StoreError& e) {
    a.message = e.what();
  }
  // Must come last: an empty message is the only sign that every test above passed, so any new
  // reason for refusal has to leave its text in `message`.
  a.administrator = a.message.empty();
  return a;
}

// Answers 0 both without a store and when the count cannot be read, so 0 does not tell a page
// which of the two happened.
uint64_t version() {
  const auto current = store::current();
  if (!current) return 0;
  try {
    return current->change_count();
  } catch (const sec::StoreError&) {
    return 0;
  }
}

bool changed_since(uint64_t seen) {
  const auto current = store::current();
  if (!current) return false;
  try {
    // maybe_changed can end the question with a no; only when it says perhaps is the exact count
    // read and compared. Any difference counts as a change, not just a higher number.
    return current->maybe_changed(seen) && current->change_count() != seen;
  } catch (const sec::StoreError&) {
    return true;  // what it holds now cannot be told: say so before writing over it
  }
}

// ---- users ----

Result<std::vector<UserLine>> users() {
  return reading("leer los usuarios", [](sec::Store& s) {
    std::vector<UserLine> out;
    for (const sec::User& u : s.list_users()) out.push_back(line_of(u));
    return out;
  });
}

// Open to every signed-in user, so it skips reading() and its administrator test. The name comes
// from the session and not from a parameter, so a caller cannot ask for somebody else.
Result<UserLine> own_user() {
  const auto current = store::current();
  const std::string user = store::signed_in_user();
  if (!current) return no_store();
  if (user.empty()) return refusal("Nadie ha iniciado sesión en el almacén de seguridad.");
  try {
    const auto found = current->find_user(user);
    // The session can outlive its user: someone may be signed in while the store no longer has the
    // row.
    if (!found) return refusal("El almacén ya no tiene al usuario " + user + ".");
    return line_of(*found);
  } catch (const sec::StoreError& e) {
    return refused_by_store("leer el usuario", e);
  }
}

// The length is tested here first so that the person typing is told how much is missing; the
// store's own check then has the last word on the rest.
Result<void> check_password(std::string_view password) {
  if (password.empty()) return refusal("Escriba la contraseña.");
  if (password.size() < sec::kMinPasswordLength) {
    // The test above keeps this unsigned subtraction from wrapping. With a minimum of 8, seven
    // typed would end in "falta 1." and five in "faltan 3.".
    const std::size_t missing = sec::kMinPasswordLength - password.size();
    return refusal("Al menos " + std::to_string(sec::kMinPasswordLength) + " caracteres: falta" +
                   (missing == 1 ? " 1." : "n " + std::to_string(missing) + "."));
  }
  if (password.size() > sec::kMaxPasswordLength)
    return refusal("Como mucho " + std::to_string(sec::kMaxPasswordLength) + " bytes.");
  try {
    sec::check_password(password);
  } catch (const sec::StoreError& e) {
    return refusal(e.what());
  }
  return base::Done();
}

Result<void> add_user(std::string_view name, std::string_view group, std::string_view password,
                      bool must_change_password) {
  return as_administrator("agregar el usuario", [&](sec::Store& s, const sec::Actor& a) {
    sec::NewUser u;
    u.name = std::string(name);
    u.group = std::string(group);
    u.password = std::string(password);
    u.must_change_password = must_change_password;
    s.add_user(u, a);
    std::fill(u.password.begin(), u.password.end(), '\0');
  });
}

Result<void> set_password(std::string_view user, std::string_view password) {
  return as_administrator("cambiar la contraseña", [&](sec::Store& s, const sec::Actor& a) {
    s.set_password(user, password, a);
  });
}

Result<void> set_disabled(std::string_view user, bool disabled) {
  return as_administrator(disabled ? "deshabilitar el usuario" : "habilitar el usuario",
                          [&](sec::Store& s, const sec::Actor& a) {
                            // The names are compared by folded key, so another spelling of one's
                            // own name is caught too. It throws before set_disabled is called, so
                            // nothing has been written. Only disabling is barred; enabling goes
                            // straight to the store.
                            if (disabled && sec::same_key(user, sec::name_key(a.who)))
                              throw sec::StoreError(sec::Fault::Conflict,
                                                    "nadie puede deshabilitarse a sí mismo");
                            s.set_disabled(user, disabled, a);
                          });
}

Result<void> unlock_user(std::string_view user) {
  return as_administrator("desbloquear el usuario",
                          [&](sec::Store& s, const sec::Actor& a) { s.unlock_user(user, a); });
}

Result<void> set_group(std::string_view user, std::string_view group) {
  return as_administrator("cambiar el grupo", [&](sec::Store& s, const sec::Actor& a) {
    s.set_user_group(user, group, a);
  });
}

Result<void> set_preferences(std::string_view user, bool hide_tree, bool floating) {
  return as_administrator("cambiar las preferencias", [&](sec::Store& s, const sec::Actor& a) {
    s.set_user_preferences(user, hide_tree, floating, a);
  });
}

// ---- groups and applications ----

Result<std::vector<GroupLine>> groups() {
  return reading("leer los grupos", [](sec::Store& s) {
    // Members are counted by folded group name, so a user's group and the group's code need not be
    // spelled alike. Users without a group are counted under the key of the blank name.
    std::map<std::string, int> members;
    for (const sec::User& u : s.list_users()) ++members[sec::name_key(u.group)];
    std::vector<GroupLine> out;
    // Indexing the map creates a missing entry with 0, so a group nobody belongs to is still
    // listed, with no users.
    for (const sec::Group& g : s.list_groups())
      out.push_back({g.code, g.name, members[sec::name_key(g.code)]});
    return out;
  });
}

Result<void> add_group(std::string_view code, std::string_view name) {
  return as_administrator("agregar el grupo", [&](sec::Store& s, const sec::Actor& a) {
    s.add_group({std::string(code), std::string(name)}, a);
  });
}

Result<void> rename_group(std::string_view code, std::string_view name) {
  return as_administrator("cambiar el nombre del grupo", [&](sec::Store& s, const sec::Actor& a) {
    s.rename_group(code, name, a);
  });
}

Result<void> remove_group(std::string_view code) {
  return as_administrator("quitar el grupo", [&](sec::Store& s, const sec::Actor& a) {
    int members = 0;
    for (const sec::User& u : s.list_users())
      members += sec::same_key(u.group, sec::name_key(code)) ? 1 : 0;
    // Refusing here lets the message say how many users stand in the way: one gives "el grupo
    // tiene 1 usuario", three give "el grupo tiene 3 usuarios". The administrator must move them
    // with set_group first.
    if (members > 0)
      throw sec::StoreError(sec::Fault::Conflict, "el grupo tiene " + std::to_string(members) +
                                                      (members == 1 ? " usuario" : " usuarios") +
                                                      "; páselos antes a otro grupo");
    s.remove_group(code, a);
  });
}

Result<std::vector<ApplicationLine>> applications() {
  return reading("leer las aplicaciones", [](sec::Store& s) {
    std::vector<ApplicationLine> out;
    for (const sec::Application& a : s.list_applications()) out.push_back({a.code, a.version_text});
    return out;
  });
}

Result<void> add_application(std::string_view code, std::string_view version_text) {
  return as_administrator("agregar la aplicación", [&](sec::Store& s, const sec::Actor& a) {
    s.add_application({std::string(code), std::string(version_text)}, a);
  });
}

Result<void> set_version_text(std::string_view code, std::string_view version_text) {
  return as_administrator("cambiar el texto de versión", [&](sec::Store& s, const sec::Actor& a) {
    s.set_version_text(code, version_text, a);
  });
}

Result<void> remove_application(std::string_view code) {
  return as_administrator("quitar la aplicación", [&](sec::Store& s, const sec::Actor& a) {
    s.remove_application(code, a);
  });
}

// ---- procedure rules ----

Result<std::vector<RuleLine>> rules(const RuleFilter& filter) {
  return reading("leer las reglas", [&](sec::Store& s) {
    sec::RuleFilter f;
    f.application = filter.application;
    // A blank subject means any, and is left unset because Subject::parse is for a written
    // subject. The application goes to the store as it came, blank included.
    if (!filter.subject.empty()) f.subject = sec::Subject::parse(filter.subject);
    std::vector<RuleLine> out;
    for (const sec::Rule& r : s.list_rules(f)) {
      // The filter text is looked for inside the rule's procedure, not applied as a pattern:
      // "PELUN" finds a rule for "PELUN:*", while "*" finds only rules that contain an asterisk.
      if (contains_folded(r.procedure, filter.pattern)) out.push_back(line_of(r));
    }
    return out;
  });
}

Result<void> set_rule(const RuleLine& rule) {
  return as_administrator("guardar la regla", [&](sec::Store& s, const sec::Actor& a) {
    s.set_rule(rule_of(rule), a);
  });
}

Result<void> revoke_rule(const RuleLine& rule) {
  return as_administrator("quitar la regla", [&](sec::Store& s, const sec::Actor& a) {
    // rule_of turns a blank application into "*", exactly as set_rule does, so the line finds the
    // rule it saved.
    const sec::Rule r = rule_of(rule);
    // Application, subject and procedure identify the rule; its effect and rights play no part. A
    // false answer means there was nothing to remove, and it is raised as a refusal so the console
    // does not report a removal that never took place.
    if (!s.revoke_rule(r.application, r.subject, r.procedure, a))
      throw sec::StoreError(sec::Fault::NotFound, "la regla ya no está en el almacén");
  });
}

Result<std::vector<PanelAnswers>> preview_rule(const RuleLine& rule,
                                               const std::vector<std::string>& procedures) {
  return reading("prever la regla", [&](sec::Store& s) {
    // Nothing is saved here: the rules are read once and the new one is weighed in memory. The
    // subject is parsed first, so a bad one is refused before anything is read.
    const sec::Rule added = rule_of(rule);
    const std::vector<sec::Rule> all = s.list_rules();
    // The panel asks for the session's application; a rule for every application is
    // weighed in each of them, and a panel shows a row when its application allows it.
    std::vector<std::string> apps;
    // With "*" there is one answer per user and application: 3 enabled users and 2 applications
    // give 6. If the store lists no applications, the preview is empty.
    if (added.application == "*") {
      for (const sec::Application& a : s.list_applications()) apps.push_back(a.code);
    } else {
      apps.push_back(added.application);
    }
    std::vector<PanelAnswers> out;
    for (const sec::User& u : s.list_users()) {
      // decide is given a name and a group but not the disabled flag, so disabled users have to be
      // left out here.
      if (u.disabled) continue;
      for (const std::string& app : apps) {
        // The two lists differ only by the rule under trial, so any difference between the answers
        // is that rule's doing.
        std::vector<sec::Rule> before, after;
        for (const sec::Rule& r : all) {
          // Keeps the rules for this application and those for every application; a rule for
          // another application must not weigh in.
          if (r.application != "*" && !sec::same_key(r.application, sec::name_key(app))) continue;
          before.push_back(r);
          // All three parts must agree for a rule to be replaced. A rule for "*" and one for a
          // single application are different rules even with the same subject and procedure, and
          // then both stay in `after`.
          const bool replaced = r.subject == added.subject &&
                                sec::same_key(r.application, sec::name_key(added.application)) &&
                                sec::same_key(r.procedure, sec::name_key(added.procedure));
          if (!replaced) after.push_back(r);
        }
        // Needs no application test of its own: `apps` holds just the applications the new rule
        // covers.
        after.push_back(added);
        // The application is added to the name only when there are several: "ana (CORVENA)"
        // against plain "ana".
        PanelAnswers answers{apps.size() > 1 ? u.name + " (" + app + ")" : u.name, {}, {}};
        // Each procedure adds one answer to both vectors, so position i in either belongs to
        // procedures[i].
        for (const std::string& p : procedures) {
          answers.before.push_back(sec::decide(u.name, u.group, app, p, before).decision.allowed);
          answers.after.push_back(sec::decide(u.name, u.group, app, p, after).decision.allowed);
        }
        out.push_back(std::move(answers));
      }
    }
    return out;
  });
}

// ---- why ----

Result<Why> explain(std::string_view user, std::string_view application,
                    std::string_view procedure) {
  return reading("explicar la decisión", [&](sec::Store& s) {
    // Blank: the application of the session at the console, as the panel asks.
    const std::string app = application.empty()
                                ? std::string(rt::clip(Kevo::APLICACION.get().view()))
                                : std::string(application);
    // The store explains from its saved rules; weighing unsaved ones is what see_as is for.
    return why_of(s.explain(user, app, procedure));
  });
}

// ---- audit ----

Result<std::vector<AuditLine>> audit(const AuditQuery& query) {
  return reading("leer la auditoría", [&](sec::Store& s) {
    std::vector<sec::AuditEntry> entries = s.query_audit({.user = query.user,
                                                          .action = query.action,
                                                          .since = query.since,
                                                          .limit = query.limit,
                                                          .actor = query.actor,
                                                          .application = query.application,
                                                          .before_id = query.before});
    std::vector<AuditLine> out;
    out.reserve(entries.size());
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      out.push_back({it->id, it->at, it->actor, it->origin, it->action, it->user, it->application,
                     it->procedure, it->detail});
    }
    return out;
  });
}

}  // namespace Kevo55::admin

namespace Kevo55::admin {

Result<std::vector<std::string>> control_procedures(std::string_view application) {
  return reading("leer la seguridad de controles", [&](sec::Store& s) {
    std::vector<std::string> out;
    // Drops a procedure already in the list under the same folded key, so the first spelling met
    // is the one shown. The list is searched rather than sorted, to keep the store's order.
    auto keep = [&out](const std::string& procedure) {
      for (const std::string& have : out) {
        if (sec::name_key(have) == sec::name_key(procedure)) return;
      }
      out.push_back(procedure);
    };
    for (const sec::ProcedureSecurity& p : s.list_procedure_security(application))
      keep(p.procedure);
    // The blank procedure asks for the rules of all of them. These come second, so they add only
    // procedures that have control rules but no row of their own.
    for (const sec::ControlRule& r : s.list_control_rules(application, "")) keep(r.procedure);
    return out;
  });
}

Result<ProcedureControls> control_security(std::string_view application, std::string_view procedure,
                                           std::vector<std::string> known_controls) {
  return reading("leer la seguridad de controles", [&](sec::Store& s) {
    ProcedureControls out;
    out.controls = std::move(known_controls);
    // This is the module's own ProcedureSecurity, not the sec:: type of the same name read below.
    // Being a reference, what is written to it lands in `out`.
    ProcedureSecurity& read = out.security;
    // Every group is listed, including those without a rule, so that the console can offer a
    // choice for each.
    for (const sec::Group& g : s.list_groups()) read.groups.push_back({g.code, g.name});
    for (const sec::ProcedureSecurity& p : s.list_procedure_security(application)) {
      // Without a matching row `defined` keeps its initial value.
      if (sec::name_key(p.procedure) == sec::name_key(procedure)) read.defined = p.defined;
    }
    for (const sec::ControlRule& r : s.list_control_rules(application, procedure)) {
      // Keyed by folded group and then folded control; a reader must fold both names with name_key
      // to find a choice.
      read.choices[sec::name_key(r.group)][sec::name_key(r.control)] = choice_of(r.noejec, r.ver);
      // The search covers controls added in earlier turns as well, so a control with rules for
      // three groups is added once. One the caller already knew keeps the caller's spelling.
      if (std::none_of(out.controls.begin(), out.controls.end(), [&](const std::string& c) {
            return sec::name_key(c) == sec::name_key(r.control);
          }))
        out.controls.push_back(r.control);
    }
    return out;
  });
}

Result<void> save_control_security(std::string_view application, std::string_view procedure,
                                   bool defined, const std::vector<ControlCell>& cells) {
  return as_administrator("guardar la seguridad de controles",
                          [&](sec::Store& s, const sec::Actor& a) {
                            // The whole change is gathered before the store is called, so the flag
                            // and all the cells go in one operation.
                            sec::ControlSecurityChange change;
                            change.application = std::string(application);
                            change.procedure = std::string(procedure);
                            change.defined = defined;
                            for (const ControlCell& c : cells) {
                              // Both positions are read without a length test, so pair_of must
                              // give two characters for every choice.
                              const std::string pair = pair_of(c.choice);
                              change.controls.push_back({c.control, pair[0], pair[1], c.group});
                            }
                            s.define_control_security(change, a);
                          });
}

}  // namespace Kevo55::admin

namespace Kevo55::admin {

Result<ChainState> verify_audit() {
  return reading("verificar la cadena de auditoría", [](sec::Store& s) {
    const sec::AuditCheck check = s.verify_audit();
    // A broken chain is an answer, not a fault: `intact` is false and the id and reason say where.
    // A fault means the check could not be made. `broken` is empty when every entry fits, hence
    // the 0.
    return ChainState{check.ok(), check.entries, check.broken ? check.broken->id : 0, check.why};
  });
}

Result<std::vector<AliasLine>> aliases(std::string_view application) {
  return reading("leer las palabras de las opciones", [&](sec::Store& s) {
    std::vector<AliasLine> out;
    for (const sec::OptionAlias& a : s.list_option_aliases(application))
      out.push_back({a.application, a.procedure, a.words});
    return out;
  });
}

Result<void> set_alias(const AliasLine& alias) {
  return as_administrator("guardar las palabras", [&](sec::Store& s, const sec::Actor& a) {
    s.set_option_alias({alias.application, alias.procedure, alias.words}, a);
  });
}

Result<void> remove_alias(std::string_view application, std::string_view procedure) {
  return as_administrator("quitar las palabras", [&](sec::Store& s, const sec::Actor& a) {
    // As in revoke_rule, a false answer means there was nothing to remove and becomes a refusal.
    if (!s.remove_option_alias(application, procedure, a))
      throw sec::StoreError(sec::Fault::NotFound, "la opción ya no tiene palabras");
  });
}

// Two yes-or-no answers in one: testing the Result only tells whether the setting could be read,
// and the setting itself is the value inside.
Result<bool> shows_refused(std::string_view application) {
  return reading("leer el ajuste de Ir a…",
                 [&](sec::Store& s) { return s.shows_refused(application); });
}

Result<void> set_show_refused(std::string_view application, bool show) {
  return as_administrator("cambiar el ajuste de Ir a…", [&](sec::Store& s, const sec::Actor& a) {
    s.set_show_refused(application, show, a);
  });
}

Result<std::vector<RequestLine>> access_requests(std::string_view application) {
  return reading("leer las solicitudes de acceso", [&](sec::Store& s) {
    const std::vector<sec::AccessRequest> all = s.list_access_requests(application);
    std::vector<RequestLine> out;
    // Reversed for the same reason as in audit: the console shows the newest first.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      out.push_back({it->at, it->user, it->application, it->procedure, it->rule});
    return out;
  });
}

Result<std::vector<Why>> see_as(const SeeAs& who, std::string_view application,
                                const std::vector<std::string>& procedures) {
  return reading("ver el panel como otro", [&](sec::Store& s) {
    const std::string app = application.empty()
                                ? std::string(rt::clip(Kevo::APLICACION.get().view()))
                                : std::string(application);
    // When only a group is being viewed the name stays blank and decide works from the group
    // alone.
    std::string name, group = who.group;
    bool disabled = false;
    // A named user wins over who.group, which is overwritten with the group the store has for
    // them. The name is taken in the store's spelling.
    if (!who.user.empty()) {
      const auto found = s.find_user(who.user);
      if (!found) throw sec::StoreError(sec::Fault::NotFound, "no hay ningún usuario " + who.user);
      name = found->name;
      group = found->group;
      disabled = found->disabled;
    }
    std::vector<sec::Rule> rules = s.list_rules();
    // The trial rules go in one after another, each first removing the rule it would replace.
    // Since earlier trial rules are already in the list, the later of two for the same subject,
    // application and procedure is the one that counts.
    for (const RuleLine& line : who.trial) {
      const sec::Rule trial = rule_of(line);
      std::erase_if(rules, [&](const sec::Rule& r) {
        return r.subject == trial.subject &&
               sec::same_key(r.application, sec::name_key(trial.application)) &&
               sec::same_key(r.procedure, sec::name_key(trial.procedure));
      });
      rules.push_back(trial);
    }
    std::vector<Why> out;
    for (const std::string& p : procedures) {
      // The rules are not consulted for a disabled user, but an answer is still added for each
      // procedure so that positions keep matching `procedures`.
      if (disabled) {
        out.push_back({false, "refused: the user is disabled", {}});
      } else {
        out.push_back(why_of(sec::decide(name, group, app, p, rules)));
      }
    }
    return out;
  });
}

// Works on the text alone: no store and no administrator are needed until the rule is previewed or
// saved.
Result<RuleLine> parse_rule(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == '\t') {
      // The test for an empty word makes a run of blanks count as one separator. The clear that
      // follows is needed because a moved-from string has no guaranteed content.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  // The count is tested before words[3] is read, and below before words[1]; keep that order, or a
  // short line reads past the end. Four words, as in "everyone deny * in", are refused.
  const bool with_application = words.size() == 5 && words[3] == "in";
  if ((words.size() != 3 && !with_application) || (words[1] != "allow" && words[1] != "deny"))
    return refusal("Escriba la regla como «group:OPER deny Hiln:* in CORVENA».");
  RuleLine r;
  r.subject = words[0];
  r.deny = words[1] == "deny";
  r.procedure = words[2];
  r.application = with_application ? words[4] : "*";
  // An allow gets all three rights and a deny none; view_only stays false either way.
  r.add = r.modify = r.remove = !r.deny;
  try {
    // Parsed only to test it: the line keeps the text, and rule_of parses it again when the rule
    // is used. The procedure and the application are not tested here.
    sec::Subject::parse(r.subject);
  } catch (const sec::StoreError&) {
    return refusal("El sujeto es user:NOMBRE, group:CODIGO o everyone, no «" + r.subject + "».");
  }
  return r;
}

// A blank application is written as "*", the way rule_of reads it, so "user:ana allow
// Pelun:BrwANS" comes back with " in *" and parses again. The rights are not written.
std::string rule_text(const RuleLine& rule) {
  return rule.subject + (rule.deny ? " deny " : " allow ") + rule.procedure + " in " +
         (rule.application.empty() ? std::string("*") : rule.application);
}

}  // namespace Kevo55::admin
