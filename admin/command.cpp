/*
 * Connects the commands to the store and to the parser. An action is handed a Tool, which opens
 * the store when first asked, signs the administrator in and keeps the store for later calls.
 * Commands wraps CLI11 so that a subcommand's callback merely saves its action, leaving the work
 * until the line has parsed. Refusals, whether of a sign-in or of badly formed text, are thrown as
 * sec::StoreError.
 */
#include "admin/command.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "admin/secret_input.h"

namespace admin {

namespace {

constexpr const char* kOrigin = "ordav-admin";

// The operating-system user who runs the tool: the audit trail's "who" for every
// change made here.
sec::Actor ToolActor() {
  // The entry's strings point into this buffer, so the name is copied into who before returning.
  // The call can succeed and still find no entry, hence the test of found; user 1000 without one
  // becomes "uid 1000".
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

// Where a signed-in administrator works from, for the audit trail's origin:
// "ordav-admin ana@office-pc".
std::string Origin(const std::string& os_user) {
  // The buffer starts as zeros and its last byte is withheld from gethostname, so even a cut-off
  // name stays terminated. If the call fails the host is shown as "?".
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  return std::string(kOrigin) + " " + os_user + "@" + (host[0] ? host.data() : "?");
}

// The wait before a refused sign-in is answered grows with the failures on record,
// as the desktop's does (1, 2, 4, 8, then 16 seconds), so a script that guesses
// gains nothing by starting the tool again.
void WaitAfterFailure(int failed_attempts) {
  if (failed_attempts <= 0) return;
  // The exponent is capped at 4: three failures give 1 << 2 = 4 seconds, nine give 1 << 4 = 16.
  // The return above keeps the shift from being negative.
  const int seconds = 1 << std::min(failed_attempts - 1, 4);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace

// Until a sign-in succeeds, actor() names the operating-system user. common is held by reference
// and must outlive the Tool.
Tool::Tool(const Common& common, std::ostream& out)
    : common_(common), out_(out), actor_(ToolActor()) {}

sec::Store& Tool::store() {
  // A store already held is returned as it is, one opened by owner_store included, so no sign-in
  // follows then.
  if (store_) return *store_;
  sec::OpenOptions options;
  options.access = sec::Access::Client;
  // Opened before the password is asked, so a store that cannot be reached says so
  // without asking anything.
  auto opened = sec::Store::open(common_.store, options);
  // The store is kept only after the sign-in: if that throws, store_ stays empty and the opened
  // store is released.
  sign_in(*opened);
  store_ = std::move(opened);
  return *store_;
}

sec::Store& Tool::owner_store(bool create, const sec::StoreRoles& roles) {
  sec::OpenOptions options;
  options.create = create;
  options.roles = roles;
  // Replaces any store held before and leaves actor_ as it was.
  store_ = sec::Store::open(common_.store, options);
  return *store_;
}

void Tool::sign_in(sec::Store& store) {
  std::string user = common_.as;
  if (user.empty()) {
    // The variable is read only when --as is missing; set but empty, it still ends in the refusal
    // below.
    if (const char* env = std::getenv("ORDAV_ADMIN_USER")) user = env;
  }
  if (user.empty()) {
    Refuse(sec::Fault::NotPermitted,
           "this command needs a signed-in store administrator: give --as USER (or set "
           "ORDAV_ADMIN_USER); the password is asked on the terminal, or read with "
           "--password-stdin");
  }
  // Takes the operating-system name out of actor_ before the last line of this method replaces it
  // with the administrator.
  const sec::Actor origin{user, Origin(actor_.who)};
  std::string password =
      ReadSecret(common_.password_stdin ? SecretSource::StandardInput : SecretSource::Terminal,
                 "Password of " + user, false);
  // An administrator's rights do not depend on the application: the store's first
  // will do, so a store of several applications asks nobody to choose.
  const auto apps = store.list_applications();
  const std::string application = apps.empty() ? std::string() : apps.front().code;
  const sec::SignInResult result = store.sign_in(user, password, application, origin);
  // Wiped ahead of the switch because the refusals below leave by throwing.
  Wipe(password);
  switch (result.outcome) {
    case sec::SignInOutcome::SignedIn:
      break;
    case sec::SignInOutcome::Locked:
      Refuse(sec::Fault::NotPermitted,
             "sign-in refused: " + user +
                 " is locked after too many failed sign-ins; another administrator can unlock "
                 "the account, or the store's owner can run ordav-admin recover");
    case sec::SignInOutcome::Unavailable:
      Refuse(sec::Fault::Unreachable,
             "sign-in failed: the store at " + store.address().display() + " cannot be used now");
    // Both outcomes give the same text, so the message does not tell which part was wrong. The
    // wait comes first, which delays the refusal itself.
    case sec::SignInOutcome::WrongCredentials:
    case sec::SignInOutcome::UnknownApplication:
      WaitAfterFailure(result.failed_attempts);
      Refuse(sec::Fault::NotPermitted, "sign-in refused: wrong user or password");
  }
  // A right password is not enough: a user without administrator rights is signed out again before
  // being refused, so no session is left behind.
  if (!result.session || !result.session->administrator) {
    store.sign_out(origin);
    Refuse(sec::Fault::NotPermitted,
           user + " is not an administrator of this store: ordav-admin needs one");
  }
  actor_ = origin;
}

// A command that needs both must call store() before this: with --password-stdin the operator's
// password is the first line, and whoever reads first takes it.
std::string Tool::password(const std::string& prompt) {
  return ReadSecret(common_.password_stdin ? SecretSource::StandardInput : SecretSource::Terminal,
                    prompt, true);
}

// A given code is returned as typed, without opening the store. Left out, it is looked up through
// store(), which may ask for the operator's password; none or several applications are refused
// with their count.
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
  // Makes a bare noun, such as "ordav-admin user", an error of the command line.
  sub->require_subcommand(1);
  return sub;
}

CLI::App* Commands::command(CLI::App* parent, const char* name, const char* help, Action run) {
  CLI::App* sub = (parent ? parent : &app_)->add_subcommand(name, help);
  // Only saves the action. If a command nested in another is named, both callbacks run and the
  // later one replaces the earlier.
  sub->callback([this, run = std::move(run)] { chosen_ = run; });
  return sub;
}

void Commands::password_option(CLI::App* sub) {
  // Sets the same field as the flag on the app, so either place on the line has the same effect.
  sub->add_flag("--password-stdin", common_.password_stdin,
                "Read the password as the first line of standard input");
}

void Commands::application_option(CLI::App* sub, std::string& into, const char* extra) {
  // When the option is absent, into stays empty, which Tool::application reads as the store's only
  // application.
  sub->add_option("--application", into,
                  std::string("The application's code (default: the store's only one)") + extra);
}

[[noreturn]] void Refuse(sec::Fault fault, const std::string& message) {
  throw sec::StoreError(fault, message);
}

bool OnOff(const std::string& text, const char* what) {
  // The match is exact and case counts, so "ON" is refused.
  if (text == "on" || text == "yes" || text == "1") return true;
  if (text == "off" || text == "no" || text == "0") return false;
  Refuse(sec::Fault::BadInput, std::string(what) + " takes on or off, not \"" + text + "\"");
}

sec::Subject ParseSubject(const std::string& text) {
  if (text == "everyone") return sec::Subject::everyone();
  // Only the prefix is checked here, so that the message can list the three forms; what follows it
  // is left to Subject::parse.
  if (text.rfind("user:", 0) != 0 && text.rfind("group:", 0) != 0)
    Refuse(sec::Fault::BadInput,
           "a subject is user:NAME, group:CODE or everyone, not \"" + text + "\"");
  return sec::Subject::parse(text);
}

}  // namespace admin
