#include "admin/command.h"

#include <pwd.h>
#include <unistd.h>

#include <array>

#include "admin/secret_input.h"

namespace admin {

namespace {

constexpr const char* kOrigin = "ordav-admin";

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

}  // namespace

Tool::Tool(const Common& common, std::ostream& out)
    : common_(common), out_(out), actor_(ToolActor()) {}

sec::Store& Tool::store() {
  if (!store_) store_ = sec::Store::open(common_.store);
  return *store_;
}

sec::Store& Tool::create_store() {
  sec::OpenOptions options;
  options.create = true;
  store_ = sec::Store::open(common_.store, options);
  return *store_;
}

std::string Tool::password(const std::string& prompt) {
  return ReadSecret(common_.password_stdin ? SecretSource::StandardInput : SecretSource::Terminal,
                    prompt, true);
}

std::string Tool::application(const std::string& given, bool every_allowed) {
  if (!given.empty()) {
    if (given == "*" && !every_allowed)
      Refuse(sec::Fault::BadInput, "name one application here, not \"*\"");
    return given;
  }
  const auto apps = store().list_applications();
  if (apps.size() == 1) return apps.front().code;
  Refuse(sec::Fault::BadInput, "the store at " + store().address().display() + " has " +
                                   std::to_string(apps.size()) +
                                   " applications: name one with --application");
}

Commands::Commands(CLI::App& app, Common& common) : app_(app), common_(common) {}

CLI::App* Commands::noun(const char* name, const char* help) {
  CLI::App* sub = app_.add_subcommand(name, help);
  sub->require_subcommand(1);
  return sub;
}

CLI::App* Commands::command(CLI::App* parent, const char* name, const char* help, Action run) {
  CLI::App* sub = (parent ? parent : &app_)->add_subcommand(name, help);
  sub->callback([this, run = std::move(run)] { chosen_ = run; });
  return sub;
}

void Commands::password_option(CLI::App* sub) {
  sub->add_flag("--password-stdin", common_.password_stdin,
                "Read the password as the first line of standard input");
}

void Commands::application_option(CLI::App* sub, std::string& into, const char* extra) {
  sub->add_option("--application", into,
                  std::string("The application's code (default: the store's only one)") + extra);
}

[[noreturn]] void Refuse(sec::Fault fault, const std::string& message) {
  throw sec::StoreError(fault, message);
}

bool OnOff(const std::string& text, const char* what) {
  if (text == "on" || text == "yes" || text == "1") return true;
  if (text == "off" || text == "no" || text == "0") return false;
  Refuse(sec::Fault::BadInput, std::string(what) + " takes on or off, not \"" + text + "\"");
}

sec::Subject ParseSubject(const std::string& text) {
  if (text == "everyone") return sec::Subject::everyone();
  if (text.rfind("user:", 0) != 0 && text.rfind("group:", 0) != 0)
    Refuse(sec::Fault::BadInput,
           "a subject is user:NAME, group:CODE or everyone, not \"" + text + "\"");
  return sec::Subject::parse(text);
}

}  // namespace admin
