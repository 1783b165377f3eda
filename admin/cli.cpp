#include "admin/cli.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "admin/explain.h"
#include "admin/secret_input.h"
#include "admin/table.h"
#include "security/audit.h"
#include "security/names.h"
#include "security/store.h"
#include "security/transfer.h"

namespace admin {

namespace {

constexpr const char* kOrigin = "ordav-admin";

using sec::Fault;
using sec::StoreError;

[[noreturn]] void Refuse(Fault fault, const std::string& message) {
  throw StoreError(fault, message);
}

// The operating-system user who runs the tool: the audit trail's "who" for every
// change made here.
sec::Actor ToolActor() {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  std::string who;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    who = found->pw_name;
  else
    who = "uid " + std::to_string(::geteuid());
  return {who, kOrigin};
}

// Everything the command line gave, filled by CLI11 as it parses.
struct Given {
  std::string store;
  bool password_stdin = false;
  std::string name, second, third, fourth, fifth;  // positionals, in order
  std::string group, application, version_text, rights = "1110";
  std::string init_group = "ADM", init_application = "CORVENA";
  std::string subject, procedure, output;
  std::string hide_tree, floating;
  bool flag_hide_tree = false, flag_floating = false, force = false;
  std::string audit_user, audit_action, audit_since;
  std::size_t limit = 0;
};

class Tool {
 public:
  Tool(Given& given, std::ostream& out) : given_(given), out_(out), actor_(ToolActor()) {}

  sec::Store& store() {
    if (!store_) store_ = sec::Store::open(given_.store);
    return *store_;
  }
  sec::Store& create_store() {
    sec::OpenOptions options;
    options.create = true;
    store_ = sec::Store::open(given_.store, options);
    return *store_;
  }
  const sec::Actor& actor() const { return actor_; }
  std::ostream& out() { return out_; }
  Given& given() { return given_; }

  std::string password(const std::string& prompt) {
    return ReadSecret(given_.password_stdin ? SecretSource::StandardInput : SecretSource::Terminal,
                      prompt, true);
  }

  // The application a command is about: the one named, or the store's only one.
  std::string application(bool every_allowed) {
    if (!given_.application.empty()) {
      if (given_.application == "*" && !every_allowed)
        Refuse(Fault::BadInput, "name one application here, not \"*\"");
      return given_.application;
    }
    const auto apps = store().list_applications();
    if (apps.size() == 1) return apps.front().code;
    Refuse(Fault::BadInput, "the store at " + store().address().display() + " has " +
                                std::to_string(apps.size()) +
                                " applications: name one with --application");
  }

 private:
  Given& given_;
  std::ostream& out_;
  sec::Actor actor_;
  std::unique_ptr<sec::Store> store_;
};

// ---- reading values of the command line ----

// "1110", "none", or names joined by commas: add,modify,delete,view-only.
sec::Rights ParseRights(const std::string& text) {
  if (text.size() == 4 && text.find_first_not_of("01") == std::string::npos)
    return sec::Rights::from_digits(text);
  sec::Rights r;
  if (text == "none") return r;
  std::stringstream parts(text);
  std::string part;
  bool any = false;
  while (std::getline(parts, part, ',')) {
    any = true;
    if (part == "add")
      r.add = true;
    else if (part == "modify")
      r.modify = true;
    else if (part == "delete")
      r.remove = true;
    else if (part == "view-only")
      r.view_only = true;
    else
      Refuse(Fault::BadInput, "unknown right \"" + part +
                                  "\": use add, modify, delete, view-only, none or four digits");
  }
  if (!any) Refuse(Fault::BadInput, "no rights given: use none for an allow without rights");
  return r;
}

std::string RightsText(const sec::Rights& r) {
  std::string out;
  const auto put = [&](bool on, const char* name) {
    if (!on) return;
    if (!out.empty()) out += ",";
    out += name;
  };
  put(r.add, "add");
  put(r.modify, "modify");
  put(r.remove, "delete");
  put(r.view_only, "view-only");
  return out.empty() ? "none" : out;
}

bool OnOff(const std::string& text, const char* what) {
  if (text == "on" || text == "yes" || text == "1") return true;
  if (text == "off" || text == "no" || text == "0") return false;
  Refuse(Fault::BadInput, std::string(what) + " takes on or off, not \"" + text + "\"");
}

// One character of control security; "-" and "" stand for a space, which a shell
// makes awkward to give.
char SccCharacter(const std::string& text, const char* what, std::string_view allowed) {
  const char c = (text.empty() || text == "-") ? ' ' : text.front();
  if (text.size() > 1 || allowed.find(c) == std::string_view::npos)
    Refuse(Fault::BadInput, std::string(what) + " is one of \"" + std::string(allowed) +
                                "\" (\"-\" for a space), not \"" + text + "\"");
  return c;
}

sec::Subject ParseSubject(const std::string& text) {
  if (text == "everyone") return sec::Subject::everyone();
  if (text.rfind("user:", 0) != 0 && text.rfind("group:", 0) != 0)
    Refuse(Fault::BadInput, "a subject is user:NAME, group:CODE or everyone, not \"" + text + "\"");
  return sec::Subject::parse(text);
}

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::string ReadAll(const std::string& path) {
  if (path == "-") {
    return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse(Fault::Unreadable, "cannot read " + path + ": " + ErrnoText(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) Refuse(Fault::Unreadable, "cannot read " + path);
  return text.str();
}

// Written beside the target and renamed over it, readable by its owner only: an
// export holds password hashes, and a half-written file must never be taken for one.
void WriteFileWhole(const std::string& path, const std::string& text, bool force) {
  if (!force && ::access(path.c_str(), F_OK) == 0)
    Refuse(Fault::Conflict, path + " exists; give --force to replace it");
  const std::string temporary = path + ".part";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Refuse(Fault::Unreadable, "cannot write " + path + ": " + ErrnoText(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = done == text.size() && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    Refuse(Fault::Unreadable, "cannot write " + path + ": " + ErrnoText(saved));
  }
}

bool KnownAction(std::string_view action) {
  namespace a = sec::audit;
  for (const char* known :
       {a::kStoreCreated, a::kSignIn,           a::kSignInFailed,       a::kSignInRefused,
        a::kUserLocked,   a::kSignOut,          a::kProcedureStarted,   a::kProcedureRefused,
        a::kUserAdded,    a::kUserChanged,      a::kPasswordSet,        a::kUserDisabled,
        a::kUserEnabled,  a::kUserUnlocked,     a::kGroupAdded,         a::kGroupChanged,
        a::kGroupRemoved, a::kApplicationAdded, a::kApplicationChanged, a::kApplicationRemoved,
        a::kRuleSet,      a::kRuleRevoked,      a::kControlSecuritySet, a::kImported}) {
    if (action == known) return true;
  }
  return false;
}

// ---- the commands ----

void Init(Tool& t) {
  Given& g = t.given();
  if (g.name.empty())
    g.name = AskLine("First administrator's user name",
                     "no terminal to ask for the first administrator: give --admin NAME");
  // Everything that can be checked is checked before the store is created, so a
  // mistyped name leaves no empty store behind.
  sec::check_name(g.name, "user name", sec::kUserWidth);
  sec::check_name(g.init_group, "group code", sec::kGroupWidth);
  sec::check_name(g.init_application, "application code", sec::kApplicationWidth);
  sec::check_text(g.version_text, "version text", sec::kVersionWidth);
  sec::FirstAdministrator first{g.name, t.password("Password for " + g.name), g.init_group,
                                g.init_application, g.version_text};
  try {
    sec::check_password(first.password);
    sec::Store& store = t.create_store();
    if (!store.empty())
      Refuse(Fault::Conflict, "the store at " + store.address().display() +
                                  " is already set up; nothing was changed");
    store.initialize(first, t.actor());
  } catch (...) {
    Wipe(first.password);
    throw;
  }
  Wipe(first.password);
  t.out() << "store " << t.store().address().display() << " set up: " << g.name << " (group "
          << g.init_group << ") may run everything in every application\n";
}

void UserAdd(Tool& t) {
  Given& g = t.given();
  sec::check_name(g.name, "user name", sec::kUserWidth);
  sec::Store& store = t.store();  // a store that cannot be opened fails before the question
  sec::NewUser user{g.name, g.group, t.password("Password for " + g.name), g.flag_hide_tree,
                    g.flag_floating};
  try {
    store.add_user(user, t.actor());
  } catch (...) {
    Wipe(user.password);
    throw;
  }
  Wipe(user.password);
  t.out() << "user " << g.name << " added" << (g.group.empty() ? "" : " to group " + g.group)
          << '\n';
}

void UserPassword(Tool& t) {
  Given& g = t.given();
  sec::Store& store = t.store();
  if (!store.find_user(g.name))
    Refuse(Fault::NotFound,
           "no user named \"" + g.name + "\" in the store at " + store.address().display());
  std::string password = t.password("New password for " + g.name);
  try {
    store.set_password(g.name, password, t.actor());
  } catch (...) {
    Wipe(password);
    throw;
  }
  Wipe(password);
  t.out() << "password of " << g.name << " set\n";
}

void UserList(Tool& t) {
  Table table({"NAME", "GROUP", "STATE", "FAILED", "HIDE-TREE", "FLOATING", "CREATED"});
  for (const sec::User& u : t.store().list_users()) {
    const char* state = u.disabled ? "disabled" : u.locked ? "locked" : "enabled";
    table.add({u.name, u.group.empty() ? "-" : u.group, state, std::to_string(u.failed_attempts),
               u.hide_tree ? "yes" : "no", u.floating ? "yes" : "no", u.created_at});
  }
  table.print(t.out());
}

void UserPreferences(Tool& t) {
  Given& g = t.given();
  sec::Store& store = t.store();
  const auto user = store.find_user(g.name);
  if (!user)
    Refuse(Fault::NotFound,
           "no user named \"" + g.name + "\" in the store at " + store.address().display());
  if (g.hide_tree.empty() && g.floating.empty())
    Refuse(Fault::BadInput, "nothing to change: give --hide-tree or --floating");
  const bool hide = g.hide_tree.empty() ? user->hide_tree : OnOff(g.hide_tree, "--hide-tree");
  const bool floating = g.floating.empty() ? user->floating : OnOff(g.floating, "--floating");
  store.set_user_preferences(g.name, hide, floating, t.actor());
  t.out() << "user " << g.name << ": hide-tree " << (hide ? "on" : "off") << ", floating "
          << (floating ? "on" : "off") << '\n';
}

void GroupList(Tool& t) {
  Table table({"CODE", "NAME"});
  for (const sec::Group& gr : t.store().list_groups()) table.add({gr.code, gr.name});
  table.print(t.out());
}

void ApplicationList(Tool& t) {
  Table table({"CODE", "VERSION-TEXT"});
  for (const sec::Application& a : t.store().list_applications())
    table.add({a.code, a.version_text});
  table.print(t.out());
}

void SetRule(Tool& t, sec::Effect effect) {
  Given& g = t.given();
  sec::Rule rule;
  rule.subject = ParseSubject(g.subject);
  rule.procedure = g.procedure;
  rule.effect = effect;
  if (effect == sec::Effect::Allow) rule.rights = ParseRights(g.rights);
  sec::check_name(rule.procedure, "procedure", sec::kProcedureWidth);
  rule.application = t.application(true);
  t.store().set_rule(rule, t.actor());
  t.out() << rule.subject.text() << (effect == sec::Effect::Allow ? " allowed " : " denied ")
          << rule.procedure << " in " << rule.application
          << (effect == sec::Effect::Allow ? " (rights " + RightsText(rule.rights) + ")" : "")
          << '\n';
}

void Revoke(Tool& t) {
  Given& g = t.given();
  const sec::Subject subject = ParseSubject(g.subject);
  const std::string application = t.application(true);
  if (!t.store().revoke_rule(application, subject, g.procedure, t.actor()))
    Refuse(Fault::NotFound, "no rule of " + subject.text() + " for " + g.procedure + " in " +
                                application + "; nothing was changed");
  t.out() << "rule of " << subject.text() << " for " << g.procedure << " in " << application
          << " revoked\n";
}

void RuleList(Tool& t) {
  Given& g = t.given();
  sec::RuleFilter filter;
  filter.application = g.application;
  if (!g.subject.empty()) filter.subject = ParseSubject(g.subject);
  filter.procedure = g.procedure;
  Table table({"APPLICATION", "SUBJECT", "PROCEDURE", "EFFECT", "RIGHTS"});
  for (const sec::Rule& r : t.store().list_rules(filter)) {
    const bool allow = r.effect == sec::Effect::Allow;
    table.add({r.application, r.subject.text(), r.procedure, allow ? "allow" : "deny",
               allow ? RightsText(r.rights) : "-"});
  }
  table.print(t.out());
}

void ControlDefine(Tool& t) {
  Given& g = t.given();
  sec::ProcedureSecurity row{t.application(false), g.name, OnOff(g.second, "define")};
  sec::check_name(row.procedure, "procedure", sec::kProcedureWidth);
  t.store().set_procedure_security(row, t.actor());
  t.out() << "control security of " << row.procedure << " in " << row.application << ": "
          << (row.defined ? "defined" : "not defined") << '\n';
}

void ControlSet(Tool& t, bool clear) {
  Given& g = t.given();
  sec::ControlRule rule;
  rule.procedure = g.name;
  rule.control = g.second;
  rule.group = g.third;
  rule.noejec = clear ? ' ' : SccCharacter(g.fourth, "SCCNOEJEC", " 12");
  rule.ver = clear
                 ? ' '
                 : SccCharacter(g.fifth, "SCCVER",
                                " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  sec::check_name(rule.procedure, "procedure", sec::kProcedureWidth);
  sec::check_name(rule.control, "control name", sec::kControlWidth);
  sec::check_name(rule.group, "group code", sec::kGroupWidth);
  rule.application = t.application(false);
  t.store().set_control_rule(rule, t.actor());
  t.out() << rule.control << " of " << rule.procedure << " for group " << rule.group << ": "
          << (clear ? "cleared"
                    : "SCCNOEJEC \"" + std::string(1, rule.noejec) + "\" SCCVER \"" +
                          std::string(1, rule.ver) + "\"")
          << '\n';
}

void ControlList(Tool& t) {
  Given& g = t.given();
  const std::string application = t.application(false);
  Table procedures({"PROCEDURE", "DEFINED"});
  for (const auto& p : t.store().list_procedure_security(application)) {
    if (g.name.empty() || sec::name_key(p.procedure) == sec::name_key(g.name))
      procedures.add({p.procedure, p.defined ? "yes" : "no"});
  }
  procedures.print(t.out());
  t.out() << '\n';
  Table controls({"PROCEDURE", "CONTROL", "GROUP", "SCCNOEJEC", "SCCVER"});
  for (const auto& c : t.store().list_control_rules(application, g.name)) {
    controls.add({c.procedure, c.control, c.group, "\"" + std::string(1, c.noejec) + "\"",
                  "\"" + std::string(1, c.ver) + "\""});
  }
  controls.print(t.out());
}

void Explain(Tool& t) {
  Given& g = t.given();
  const std::string application = t.application(false);
  if (g.second.empty())
    ExplainPanel(t.store(), g.name, application, t.out());
  else
    ExplainProcedure(t.store(), g.name, application, g.second, t.out());
}

void Audit(Tool& t) {
  Given& g = t.given();
  if (!g.audit_action.empty() && !KnownAction(g.audit_action))
    Refuse(Fault::BadInput, "no audit action is called \"" + g.audit_action + "\"");
  sec::AuditFilter filter{g.audit_user, g.audit_action, g.audit_since, g.limit};
  std::vector<sec::AuditEntry> entries;
  try {
    entries = t.store().query_audit(filter);
  } catch (const StoreError& e) {
    if (e.fault() != Fault::BadInput || g.audit_since.empty() ||
        std::string_view(e.what()).find("since") == std::string_view::npos)
      throw;
    Refuse(Fault::BadInput, "--since \"" + g.audit_since + "\": " + e.what());
  }
  Table table({"AT", "WHO", "FROM", "ACTION", "USER", "APPLICATION", "PROCEDURE", "DETAIL"});
  const auto dash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  for (const sec::AuditEntry& e : entries) {
    table.add({e.at, e.actor, e.origin, e.action, dash(e.user), dash(e.application),
               dash(e.procedure), e.detail});
  }
  table.print(t.out());
}

void Export(Tool& t) {
  Given& g = t.given();
  const std::string text = sec::transfer::to_json(t.store().export_contents());
  if (g.output.empty() || g.output == "-") {
    t.out() << text;
    return;
  }
  WriteFileWhole(g.output, text, g.force);
  std::cerr << "exported the store at " << t.store().address().display() << " to " << g.output
            << '\n';
}

void Import(Tool& t) {
  Given& g = t.given();
  // Read and checked whole before the store is even opened: a broken file costs nothing.
  const sec::Contents contents = sec::transfer::from_json(ReadAll(g.name));
  // An export restores into a store that is not there yet as well as over one that is.
  t.create_store().import_contents(contents, t.actor());
  t.out() << "imported " << contents.applications.size() << " applications, "
          << contents.groups.size() << " groups, " << contents.users.size() << " users, "
          << contents.rules.size() << " rules, " << contents.procedures.size()
          << " procedure settings and " << contents.controls.size() << " control settings into "
          << t.store().address().display() << '\n';
}

// One line, whatever the message held.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

int Run(int argc, char** argv) {
  Given g;
  Tool tool(g, std::cout);
  std::function<void(Tool&)> action;

  CLI::App app{
      "Administration of Ordav's security store: users, groups, applications, rules, "
      "control security, explanations, the audit trail, export and import.",
      "ordav-admin"};
  app.set_version_flag("--version", std::string("ordav-admin ") + ORDAV_VERSION +
                                        " (store schema " + std::to_string(sec::kSchemaVersion) +
                                        ")");
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("--store", g.store, "The store's address (see below)");
  app.footer(
      "Every command takes --store ADDRESS, before or after the command's name: an "
      "SQLite file (a path, or sqlite:PATH), a PostgreSQL URI (postgresql://...) or libpq "
      "keywords (host=... dbname=...); default " +
      sec::default_sqlite_path() +
      ".\nPasswords are read from the terminal without echo, or with --password-stdin as "
      "the first line of standard input; never from the command line.");

  const auto leaf = [&](CLI::App* parent, const char* name, const char* help,
                        std::function<void(Tool&)> run) {
    CLI::App* sub = parent->add_subcommand(name, help);
    sub->callback([&action, run = std::move(run)] { action = run; });
    return sub;
  };
  const auto password_option = [&](CLI::App* sub) {
    sub->add_flag("--password-stdin", g.password_stdin,
                  "Read the password as the first line of standard input");
  };
  const auto application_option = [&](CLI::App* sub, const char* extra) {
    sub->add_option("--application", g.application,
                    std::string("The application's code (default: the store's only one)") + extra);
  };

  // init
  {
    CLI::App* sub = leaf(
        &app, "init", "Create the store and its first administrator, who may run everything", Init);
    sub->add_option("--admin", g.name, "The administrator's user name (asked when not given)");
    sub->add_option("--group", g.init_group, "The administrators' group, created")
        ->capture_default_str();
    sub->add_option("--application", g.init_application, "The application, created")
        ->capture_default_str();
    sub->add_option("--version-text", g.version_text, "The application's version text");
    password_option(sub);
  }

  // users
  {
    CLI::App* users = app.add_subcommand("user",
                                         "Users: add, password, disable, enable, unlock, "
                                         "preferences, list");
    users->require_subcommand(1);
    CLI::App* add = leaf(users, "add", "Add a user (the password is asked)", UserAdd);
    add->add_option("NAME", g.name, "User name, up to 30 characters")->required();
    add->add_option("--group", g.group, "The user's group");
    add->add_flag("--hide-tree", g.flag_hide_tree, "Hide the panel after starting an option");
    add->add_flag("--floating", g.flag_floating, "The panel floats instead of docking");
    password_option(add);
    CLI::App* pw = leaf(users, "password", "Set a user's password", UserPassword);
    pw->add_option("NAME", g.name, "User name")->required();
    password_option(pw);
    const auto simple = [&](const char* name, const char* help, auto apply, const char* done) {
      CLI::App* sub = leaf(users, name, help, [apply, done](Tool& t) {
        apply(t.store(), t.given().name, t.actor());
        t.out() << "user " << t.given().name << " " << done << '\n';
      });
      sub->add_option("NAME", g.name, "User name")->required();
    };
    simple(
        "disable", "Refuse the user everything, signing in included",
        [](sec::Store& s, const std::string& n, const sec::Actor& a) {
          s.set_disabled(n, true, a);
        },
        "disabled");
    simple(
        "enable", "Let a disabled user back in",
        [](sec::Store& s, const std::string& n, const sec::Actor& a) {
          s.set_disabled(n, false, a);
        },
        "enabled");
    simple(
        "unlock", "Clear the lock and the count of failed sign-ins",
        [](sec::Store& s, const std::string& n, const sec::Actor& a) { s.unlock_user(n, a); },
        "unlocked");
    CLI::App* group = leaf(users, "group", "Put a user into a group, or into none", [](Tool& t) {
      const Given& gv = t.given();
      t.store().set_user_group(gv.name, gv.second, t.actor());
      t.out() << "user " << gv.name << ": "
              << (gv.second.empty() ? "in no group" : "group " + gv.second) << '\n';
    });
    group->add_option("NAME", g.name, "User name")->required();
    group->add_option("GROUP", g.second, "The group's code; leave out for none");
    CLI::App* prefs = leaf(users, "preferences", "Set the panel's hide-tree and floating options",
                           UserPreferences);
    prefs->add_option("NAME", g.name, "User name")->required();
    prefs->add_option("--hide-tree", g.hide_tree, "on or off");
    prefs->add_option("--floating", g.floating, "on or off");
    leaf(users, "list", "List the users", UserList);
  }

  // groups
  {
    CLI::App* groups = app.add_subcommand("group", "Groups: add, rename, remove, list");
    groups->require_subcommand(1);
    CLI::App* add = leaf(groups, "add", "Add a group", [](Tool& t) {
      const Given& gv = t.given();
      t.store().add_group({gv.name, gv.second}, t.actor());
      t.out() << "group " << gv.name << " added\n";
    });
    add->add_option("CODE", g.name, "Group code, up to 4 characters")->required();
    add->add_option("NAME", g.second, "The group's name");
    CLI::App* rename = leaf(groups, "rename", "Change a group's name", [](Tool& t) {
      const Given& gv = t.given();
      t.store().rename_group(gv.name, gv.second, t.actor());
      t.out() << "group " << gv.name << " renamed\n";
    });
    rename->add_option("CODE", g.name, "Group code")->required();
    rename->add_option("NAME", g.second, "The new name")->required();
    CLI::App* remove = leaf(groups, "remove", "Remove an empty group with its rules", [](Tool& t) {
      t.store().remove_group(t.given().name, t.actor());
      t.out() << "group " << t.given().name << " removed\n";
    });
    remove->add_option("CODE", g.name, "Group code")->required();
    leaf(groups, "list", "List the groups", GroupList);
  }

  // applications
  {
    CLI::App* apps = app.add_subcommand("app", "Applications: add, version, remove, list");
    apps->require_subcommand(1);
    CLI::App* add = leaf(apps, "add", "Add an application", [](Tool& t) {
      const Given& gv = t.given();
      t.store().add_application({gv.name, gv.version_text}, t.actor());
      t.out() << "application " << gv.name << " added\n";
    });
    add->add_option("CODE", g.name, "Application code, up to 12 characters")->required();
    add->add_option("--version-text", g.version_text, "The version text the panel shows");
    CLI::App* version = leaf(apps, "version", "Set an application's version text", [](Tool& t) {
      const Given& gv = t.given();
      t.store().set_version_text(gv.name, gv.second, t.actor());
      t.out() << "application " << gv.name << ": version text set\n";
    });
    version->add_option("CODE", g.name, "Application code")->required();
    version->add_option("TEXT", g.second, "The version text")->required();
    CLI::App* remove = leaf(
        apps, "remove", "Remove an application with its rules and control security", [](Tool& t) {
          t.store().remove_application(t.given().name, t.actor());
          t.out() << "application " << t.given().name << " removed\n";
        });
    remove->add_option("CODE", g.name, "Application code")->required();
    leaf(apps, "list", "List the applications", ApplicationList);
  }

  // rules
  {
    const char* subject_help = "user:NAME, group:CODE or everyone";
    const char* procedure_help =
        "A procedure (Pelun:BrwANS), a key (JORAP, ?ANALISIS), PELUN:* or *";
    CLI::App* allow = leaf(&app, "allow", "Allow a subject a procedure, with rights",
                           [](Tool& t) { SetRule(t, sec::Effect::Allow); });
    allow->add_option("SUBJECT", g.subject, subject_help)->required();
    allow->add_option("PROCEDURE", g.procedure, procedure_help)->required();
    allow->add_option("--rights", g.rights,
                      "add,modify,delete,view-only, none, or four digits (default 1110)");
    application_option(allow, "; * for every application");
    CLI::App* deny = leaf(&app, "deny", "Deny a subject a procedure",
                          [](Tool& t) { SetRule(t, sec::Effect::Deny); });
    deny->add_option("SUBJECT", g.subject, subject_help)->required();
    deny->add_option("PROCEDURE", g.procedure, procedure_help)->required();
    application_option(deny, "; * for every application");
    CLI::App* revoke = leaf(&app, "revoke", "Remove a subject's rule for a procedure", Revoke);
    revoke->add_option("SUBJECT", g.subject, subject_help)->required();
    revoke->add_option("PROCEDURE", g.procedure, "The rule's procedure, as it was given")
        ->required();
    application_option(revoke, "; * for every application");
    CLI::App* rules = leaf(&app, "rules", "List rules", RuleList);
    rules->add_option("--application", g.application, "Only this application's");
    rules->add_option("--subject", g.subject, "Only this subject's");
    rules->add_option("--procedure", g.procedure, "Only for this procedure or pattern");
  }

  // control security
  {
    CLI::App* control =
        app.add_subcommand("control", "Control security per procedure, control and group");
    control->require_subcommand(1);
    CLI::App* define =
        leaf(control, "define", "Whether control security is defined for a procedure (LEERSPR)",
             ControlDefine);
    define->add_option("PROCEDURE", g.name, "The procedure (Ordav:TreeApp)")->required();
    define->add_option("STATE", g.second, "on or off")->required();
    application_option(define, "");
    CLI::App* set = leaf(control, "set", "One control's SCCNOEJEC and SCCVER for a group (LEERSCC)",
                         [](Tool& t) { ControlSet(t, false); });
    set->add_option("PROCEDURE", g.name, "The procedure")->required();
    set->add_option("CONTROL", g.second, "The control (?Button7)")->required();
    set->add_option("GROUP", g.third, "The group's code")->required();
    set->add_option("NOEJEC", g.fourth, "SCCNOEJEC: 1 secured, 2 secured on a change, - none")
        ->required();
    set->add_option("VER", g.fifth, "SCCVER: D greyed, another letter hidden, - none")->required();
    application_option(set, "");
    CLI::App* clear = leaf(control, "clear", "Remove one control's setting for a group",
                           [](Tool& t) { ControlSet(t, true); });
    clear->add_option("PROCEDURE", g.name, "The procedure")->required();
    clear->add_option("CONTROL", g.second, "The control")->required();
    clear->add_option("GROUP", g.third, "The group's code")->required();
    application_option(clear, "");
    CLI::App* list = leaf(control, "list", "List control security", ControlList);
    list->add_option("PROCEDURE", g.name, "Only this procedure's");
    application_option(list, "");
  }

  // explain
  {
    CLI::App* explain = leaf(&app, "explain",
                             "Why a user may or may not run a procedure, or the user's whole "
                             "panel row by row",
                             Explain);
    explain->add_option("USER", g.name, "User name")->required();
    explain->add_option("PROCEDURE", g.second, "A procedure; leave out for the whole panel");
    application_option(explain, "");
  }

  // audit
  {
    CLI::App* audit = leaf(&app, "audit", "Read the audit trail, oldest first", Audit);
    audit->add_option("--user", g.audit_user, "Only entries about this user");
    audit->add_option("--action", g.audit_action, "Only this action (user-added, sign-in, ...)");
    audit->add_option("--since", g.audit_since, "Only from this UTC time on (2026-12-22T18:00Z)");
    audit->add_option("--limit", g.limit, "Only the latest N entries");
  }

  // export and import
  {
    CLI::App* exp = leaf(&app, "export", "Write the store's configuration as JSON", Export);
    exp->add_option("--output,-o", g.output, "The file (default: standard output)");
    exp->add_flag("--force", g.force, "Replace the file if it exists");
    CLI::App* imp =
        leaf(&app, "import",
             "Replace the store's configuration with an export, whole or not at all", Import);
    imp->add_option("FILE", g.name, "The export; - for standard input")->required();
  }

  // Words no command knows fall through to here, so the message can name them rather
  // than only say that a command is missing.
  app.allow_extras();
  const auto unknown = [&app]() -> std::string {
    const auto extras = app.remaining();
    return extras.empty() ? "" : "unknown command or option \"" + extras.front() + "\"";
  };
  try {
    app.parse(argc, argv);
    if (const std::string what = unknown(); !what.empty()) throw CLI::ExtrasError(app.remaining());
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string what = unknown();
    if (what.empty()) what = e.what();
    if (what.rfind("A subcommand is required", 0) == 0) what = "a command is required";
    std::cerr << "ordav-admin: " << OneLine(what) << " (see ordav-admin --help)\n";
    return 2;
  }
  try {
    if (action) action(tool);
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "ordav-admin: cannot write the output\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "ordav-admin: " << OneLine(e.what()) << '\n';
    return 1;
  }
}

}  // namespace admin
