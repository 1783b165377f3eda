// The decision rules (decisions.h), in one place: a Weigher takes the matching rules
// one by one and keeps, per level, the most specific allow and the most specific deny.
#include "security/decisions.h"

#include <algorithm>
#include <climits>

#include "security/names.h"

namespace sec {

namespace {

constexpr int kLevels = 3;  // 0 everyone, 1 group, 2 user

Level level_of(int index) {
  return index == 2 ? Level::User : index == 1 ? Level::Group : Level::Everyone;
}

// How specific a rule's pattern is for a procedure it matches: an exact name beats
// every prefix, a longer prefix a shorter one, and at equal patterns a rule of the
// application beats a rule for every application. -1: it does not match.
long score_of(const Rule& rule, long base) { return base * 2 + (rule.application == "*" ? 0 : 1); }
// INT_MAX stands for a length no real prefix reaches, so an exact name wins even when its rule is
// for every application and the prefix rule names one.
long exact_score(const Rule& rule) { return score_of(rule, INT_MAX); }
// A three-character prefix scores 3 * 2 + 1 = 7 for a named application and 6 for "*"; four
// characters for "*" score 8, so length counts before application. A key shorter than the prefix
// gives a shorter substr and does not match.
long prefix_score(const Rule& rule, std::string_view prefix, std::string_view procedure_key) {
  if (procedure_key.substr(0, prefix.size()) != prefix) return -1;
  return score_of(rule, static_cast<long>(prefix.size()));
}

// Expects procedure_key folded already and folds only the rule's pattern. A star is a wildcard
// only as the last character; anywhere else it must be equal to the key's own character.
long specificity(const Rule& rule, std::string_view procedure_key) {
  const std::string pattern = name_key(rule.procedure);
  if (!pattern.empty() && pattern.back() == '*') {
    return prefix_score(rule, std::string_view(pattern.data(), pattern.size() - 1), procedure_key);
  }
  return pattern == procedure_key ? exact_score(rule) : -1;
}

class Weigher {
 public:
  void add(const Rule& rule, int level, long score) {
    Best& best = rule.effect == Effect::Deny ? deny_[level] : allow_[level];
    // The comparison is strict, so at equal scores the rule added first stays. Only its address is
    // kept: the rule must outlive the Weigher.
    if (best.rule == nullptr || score > best.score) best = {&rule, score};
  }
  // The deciding rule and its level, or null: the most specific level with a match,
  // its deny if it has one, else its allow.
  const Rule* deciding(int& level_found) const {
    // Scores are not compared across levels, nor between a deny and an allow. A user's deny on "*"
    // beats that user's allow on the exact name, while any allow of the user's beats a deny of the
    // group's.
    for (int level = kLevels - 1; level >= 0; --level) {
      const Best& chosen = deny_[level].rule != nullptr ? deny_[level] : allow_[level];
      if (chosen.rule == nullptr) continue;
      level_found = level;
      return chosen.rule;
    }
    return nullptr;  // no rule: refused
  }
  Decision decision() const {
    Decision d;
    int level = 0;
    const Rule* rule = deciding(level);
    // A default Decision is already a refusal with Reason::NoRule, so finding nothing fails
    // closed.
    if (rule == nullptr) return d;
    d.reason = Reason::Rule;
    d.level = level_of(level);
    // Copied, so the decision stays valid after the rules it was weighed from are gone.
    d.rule = *rule;
    d.allowed = rule->effect == Effect::Allow;
    if (d.allowed) d.rights = rule->rights;
    return d;
  }

 private:
  struct Best {
    const Rule* rule = nullptr;
    long score = -1;
  };
  Best allow_[kLevels], deny_[kLevels];
};

// The level of a rule's subject for this user and group, or -1 when it is not theirs.
int level_for(const Subject& subject, const std::string& user_key, const std::string& group_key) {
  switch (subject.kind) {
    case SubjectKind::User:
      return name_key(subject.name) == user_key ? 2 : -1;
    case SubjectKind::Group:
      // Without the check for an empty key, a user with no group would match a group rule whose
      // name folds to nothing.
      return !group_key.empty() && name_key(subject.name) == group_key ? 1 : -1;
    case SubjectKind::Everyone:
      return 0;
  }
  return -1;
}

bool for_application(const Rule& rule, const std::string& application_key) {
  return rule.application == "*" || name_key(rule.application) == application_key;
}

// The separator keeps different pairs apart: "ab" with "c" and "a" with "bc" would otherwise give
// the same key. Loading and lookup must both build the key here.
std::string control_key(std::string_view control, std::string_view group) {
  return name_key(control) + '\x1f' + name_key(group);
}

}  // namespace

bool pattern_matches(std::string_view pattern, std::string_view procedure_key) {
  Rule probe;
  probe.procedure = std::string(pattern);
  return specificity(probe, procedure_key) >= 0;
}

// Weighs and collects in one pass: the Weigher settles the outcome, and the matches serve only to
// show the working. Whether the user is known or disabled is not looked at here, so the caller
// must have dealt with that before.
Explanation decide(const std::string& user, const std::string& group,
                   const std::string& application, const std::string& procedure,
                   const std::vector<Rule>& rules) {
  Explanation e{user, application, procedure, {}, {}};
  const std::string user_key = name_key(user), group_key = name_key(group);
  const std::string application_key = name_key(application), procedure_key = name_key(procedure);
  struct Match {
    const Rule* rule;
    int level;
    long score;
  };
  std::vector<Match> matches;
  Weigher weigher;
  for (const Rule& rule : rules) {
    if (!for_application(rule, application_key)) continue;
    const int level = level_for(rule.subject, user_key, group_key);
    if (level < 0) continue;
    const long score = specificity(rule, procedure_key);
    if (score < 0) continue;
    weigher.add(rule, level, score);
    matches.push_back({&rule, level, score});
  }
  // The first match listed need not be the one that decided: an exact allow sorts ahead of a deny
  // on "*" at the same level, yet the deny wins. Equal matches keep the order of the input.
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return a.level != b.level ? a.level > b.level : a.score > b.score;
  });
  for (const Match& m : matches) e.matched.push_back(*m.rule);
  e.decision = weigher.decision();
  return e;
}

std::string describe(const Explanation& e) {
  const Decision& d = e.decision;
  switch (d.reason) {
    case Reason::UnknownUser:
      return "refused: no user \"" + e.user + "\" in the store";
    case Reason::DisabledUser:
      return "refused: user \"" + e.user + "\" is disabled";
    case Reason::NoRule:
      return "refused: no rule matches";
    case Reason::Rule:
      break;
  }
  // Weigher::decision() sets Reason::Rule and the rule together, so the optional holds a value
  // here; other code that builds a Decision must keep to that.
  const Rule& r = *d.rule;
  std::string text = d.allowed ? "allowed by " : "refused by ";
  text += r.subject.text() + (r.effect == Effect::Allow ? " allow " : " deny ") + r.procedure +
          " in " + (r.application == "*" ? std::string("every application") : r.application);
  if (d.allowed) text += " (rights " + d.rights.digits() + ")";
  return text;
}

std::string refusal_reason(const Explanation& e) {
  const Decision& d = e.decision;
  if (d.allowed) return "";
  const std::string start = "No tiene permiso: ";
  switch (d.reason) {
    case Reason::UnknownUser:
      return start + "su usuario no está en el almacén de seguridad";
    case Reason::DisabledUser:
      return start + "su usuario está deshabilitado";
    case Reason::NoRule:
      return start + "ninguna regla se lo permite";
    case Reason::Rule:
      break;
  }
  const Rule& r = *d.rule;
  switch (r.subject.kind) {
    case SubjectKind::User:
      return start + "una regla de su usuario lo deniega";
    case SubjectKind::Group:
      return start + "la regla del grupo " + r.subject.name + " lo deniega";
    case SubjectKind::Everyone:
      break;
  }
  return start + "una regla para todos lo deniega";
}

// Sorts the user's rules by exact name and by prefix, with names folded once at loading, so a
// question costs a lookup and a pass over the prefixes. Both indexes point into rules_, which must
// not change afterwards.
Decisions::Decisions(User user, Application application, std::vector<Rule> rules,
                     const std::vector<ProcedureSecurity>& procedures,
                     const std::vector<ControlRule>& controls, uint64_t version)
    : user_(std::move(user)),
      application_(std::move(application)),
      known_(true),
      version_(version),
      rules_(std::move(rules)) {
  const std::string user_key = name_key(user_.name), group_key = name_key(user_.group);
  const std::string application_key = name_key(application_.code);
  for (const Rule& rule : rules_) {
    if (!for_application(rule, application_key)) continue;
    const int level = level_for(rule.subject, user_key, group_key);
    if (level < 0) continue;
    const std::string pattern = name_key(rule.procedure);
    if (!pattern.empty() && pattern.back() == '*') {
      patterns_.push_back({&rule, level, pattern.substr(0, pattern.size() - 1)});
    } else {
      // Two rules can share a level and a name only when one is for every
      // application: the Weigher sorts that out at question time.
      Level3& slot = exact_[pattern];
      const Rule** place = rule.effect == Effect::Deny ? &slot.deny[level] : &slot.allow[level];
      // A rule naming the application replaces one for "*" and is not replaced itself, in
      // whichever order they come. This agrees with the scores, where the named application is
      // worth one more.
      if (*place == nullptr || (*place)->application == "*") *place = &rule;
    }
  }
  for (const auto& p : procedures) {
    if (name_key(p.application) == application_key) procedures_[name_key(p.procedure)] = p.defined;
  }
  for (const auto& c : controls) {
    if (name_key(c.application) != application_key) continue;
    // The order matters: control() hands the pair back as it is stored here.
    controls_[name_key(c.procedure)][control_key(c.control, c.group)] = {c.noejec, c.ver};
  }
}

std::shared_ptr<const Decisions> Decisions::refuse_all(std::string user, std::string application) {
  // make_shared cannot reach the private constructor. known_ stays false, which is what makes each
  // later question a refusal.
  auto d = std::shared_ptr<Decisions>(new Decisions());
  d->user_.name = std::move(user);
  d->application_.code = std::move(application);
  return d;
}

Decision Decisions::decide(std::string_view procedure) const {
  Decision refused;
  if (!known_) {
    refused.reason = Reason::UnknownUser;
    return refused;
  }
  if (user_.disabled) {
    refused.reason = Reason::DisabledUser;
    return refused;
  }
  const NameKey folded(procedure);
  Weigher weigher;
  weigh(folded.view(), weigher);
  return weigher.decision();
}

// Offers a Weigher the rules that match the key; the order does not change the outcome, since
// scores settle it. A template because the header cannot name Weigher, which is local to this
// source file.
template <class W>
void Decisions::weigh(std::string_view key, W& weigher) const {
  if (const auto it = exact_.find(key); it != exact_.end()) {
    for (int level = 0; level < kLevels; ++level) {
      for (const Rule* rule : {it->second.allow[level], it->second.deny[level]}) {
        if (rule != nullptr) weigher.add(*rule, level, exact_score(*rule));
      }
    }
  }
  for (const Pattern& p : patterns_) {
    const long score = prefix_score(*p.rule, p.prefix, key);
    // Zero is a match: a bare "*" for every application has an empty prefix and scores 0 * 2 + 0.
    if (score >= 0) weigher.add(*p.rule, p.level, score);
  }
}

bool Decisions::allows(std::string_view procedure, Rights& rights) const {
  // Cleared before anything can return, so a refusal never leaves the caller with rights from an
  // earlier question.
  rights = {};
  if (!known_ || user_.disabled) return false;
  const NameKey folded(procedure);
  Weigher weigher;
  weigh(folded.view(), weigher);
  int level = 0;
  const Rule* rule = weigher.deciding(level);
  if (rule == nullptr || rule->effect != Effect::Allow) return false;
  rights = rule->rights;
  return true;
}

// Goes back to the full rules_ because the indexes can drop a rule that shares a level and name
// with another, and the explanation lists each match. An unknown or disabled user gets the refusal
// with no matches, as no rule was weighed.
Explanation Decisions::explain(std::string_view procedure) const {
  if (!known_ || user_.disabled) {
    Explanation e{user_.name, application_.code, std::string(procedure), decide(procedure), {}};
    return e;
  }
  return sec::decide(user_.name, user_.group, application_.code, std::string(procedure), rules_);
}

std::string Decisions::procedure_security(std::string_view procedure) const {
  const NameKey key(procedure);
  const auto it = procedures_.find(key.view());
  if (it == procedures_.end()) return "";
  return it->second ? "1" : "0";
}

// The group is the one the caller names; the user's own is not consulted. A procedure without rows
// and a missing pair both give two spaces.
std::array<char, 2> Decisions::control(std::string_view procedure, std::string_view control,
                                       std::string_view group) const {
  const NameKey key(procedure);
  const auto of_procedure = controls_.find(key.view());
  if (of_procedure == controls_.end()) return {' ', ' '};
  const auto it = of_procedure->second.find(control_key(control, group));
  if (it == of_procedure->second.end()) return {' ', ' '};
  return it->second;
}

}  // namespace sec
