// What every command of ordav-admin stands on: the options all commands share, the
// tool's reach to the store, and the way a noun adds its commands to the line.
//
// A noun (user, group, app, ...) lives in commands/NOUN.cpp with its own options
// struct and one Add function listed in commands/commands.h; Run calls each in turn.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "security/store.h"

namespace admin {

// The options every command takes, wherever they stand on the line.
struct Common {
  std::string store;
  bool password_stdin = false;
  // The store administrator who signs in for the command (--as, else ORDAV_ADMIN_USER).
  std::string as;
};

// The tool as a command sees it: the store (opened on first use), who is acting,
// and where to print.
class Tool {
 public:
  Tool(const Common& common, std::ostream& out);

  // The store, opened on first use for a signed-in store administrator: the
  // operator's password is asked first (the terminal, or the first line of standard
  // input), and anyone else is refused before the command does anything.
  sec::Store& store();
  // The store as its owner, with no sign-in: for making a store (init, an import
  // into a place that has none yet) and for recover. Creates it when `create`.
  // `roles`: the PostgreSQL roles a new store's migration makes ("" for the default names).
  sec::Store& owner_store(bool create, const sec::StoreRoles& roles = {});
  // Opens the store, creating it when it is not there yet.
  sec::Store& create_store(const sec::StoreRoles& roles = {}) { return owner_store(true, roles); }
  const sec::Actor& actor() const { return actor_; }
  std::ostream& out() { return out_; }

  // A password asked on the terminal, or read from standard input with
  // --password-stdin.
  std::string password(const std::string& prompt);

  // The application a command is about: `given`, or the store's only one.
  std::string application(const std::string& given, bool every_allowed);

 private:
  void sign_in(sec::Store& store);

  const Common& common_;
  std::ostream& out_;
  sec::Actor actor_;
  std::unique_ptr<sec::Store> store_;
};

using Action = std::function<void(Tool&)>;

// Where a noun adds its commands. The command the line names is remembered and
// run once the whole line has parsed.
class Commands {
 public:
  Commands(CLI::App& app, Common& common);

  // A noun whose subcommands do the work: `ordav-admin user add ...`.
  CLI::App* noun(const char* name, const char* help);
  // A command that runs `run`; `parent` is a noun, or nullptr for a top-level one.
  CLI::App* command(CLI::App* parent, const char* name, const char* help, Action run);

  // Options several nouns give the same way.
  void password_option(CLI::App* sub);
  void application_option(CLI::App* sub, std::string& into, const char* extra);

  // A noun's options, alive until its command has run (CLI11 fills them by reference).
  template <class Options>
  std::shared_ptr<Options> options() {
    auto made = std::make_shared<Options>();
    kept_.push_back(made);
    return made;
  }

  // The command the parsed line chose; empty before parsing.
  const Action& chosen() const { return chosen_; }

 private:
  CLI::App& app_;
  Common& common_;
  Action chosen_;
  std::vector<std::shared_ptr<void>> kept_;
};

// ---- shared by several commands ----

// Ends the command with the store's kind of failure.
[[noreturn]] void Refuse(sec::Fault fault, const std::string& message);

// "on"/"yes"/"1" or "off"/"no"/"0"; `what` names the option in the message.
bool OnOff(const std::string& text, const char* what);

// user:NAME, group:CODE or everyone.
sec::Subject ParseSubject(const std::string& text);

}  // namespace admin
