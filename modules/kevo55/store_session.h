// The security service on a real store: a host names the store, a person signs in,
// and from then on O_VERIFI, LEERSPR and LEERSCC answer from that user's decisions,
// loaded at sign-in and refreshed when the store's change count moves: each time a
// panel asks about "Ordav:TreeApp" the store is asked whether anything changed, and
// when it did the decisions are reloaded then, before that question is answered.
//
// Fail closed: once a store is named, every question is refused until a user has
// signed in, and while the store cannot be trusted (missing, corrupt, newer, locked,
// unreachable); fault() then holds the one message that says which store and why,
// and it is reported once through the error reporter Kevo55 was given and the trace.
// Without a store (never named, or after leave()) the policy of kevo55.h answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "security/store.h"

namespace Kevo55::store {

// Answers from the store at `address` from now on (signing out whoever was signed
// in). `origin` names this program in the audit trail ("desktop@host1",
// "scripted-host"). A fault when the store cannot be used (its text names the store
// and says why; fault_kind() tells its kind); everything is refused then.
// options.create makes a new store (first run).
base::Result<void> use(std::string_view address, std::string_view origin,
                       const sec::OpenOptions& options = {});
// Back to the policy: the store is closed and forgotten.
void leave();
// Is a store named (whether or not it works)?
bool active();
// The message while the store cannot be trusted, else "".
std::string fault();
// The kind of that fault (Internal when the store reported none), for a host that
// tells it in the user's own words.
sec::Fault fault_kind();
// The store in use, for first-run set-up and the security-definition window; null
// when none is named or it could not be opened.
std::shared_ptr<sec::Store> current();
// The `origin` given to use(), for the audit entries of other writers of the session.
std::string origin();

struct SignIn {
  sec::SignInOutcome outcome = sec::SignInOutcome::WrongCredentials;
  // For a person: "Usuario o contraseña incorrectos", "Usuario bloqueado...", or the
  // store's fault; "" after a success (but for the one below).
  std::string message;
  // Signed in with a password an administrator set: the user must choose a new one
  // (change_password) before the session begins; until then it is as if nobody were
  // signed in, and the message says so.
  bool must_change_password = false;
};
// Signs `user` in for `application` ("" for the store's only one). On success the
// session globals come from the store: Kevo:USUARIO, Kevo:GRUPO, Kevo:APLICACION,
// Kevo:OCULTAARBOL, GLO:BOTON, Kevo:CNFOPCION. On failure nobody is signed in.
// A name with a character Latin-1 lacks is refused before the store is asked, with a
// message naming the character: the session globals could not hold it.
SignIn sign_in(std::string_view user, std::string_view password, std::string_view application);
// The signed-in user chooses their own password, replacing the one an administrator
// set; the session then begins as a sign-in's does. Done, or for a person why not
// (nothing changed then, and the user may try again).
base::Result<void> change_password(std::string_view password);
// Is a sign-in waiting for the user's new password?
bool must_change_password();
// For a person: why `name` cannot be a user's name here (the character Latin-1
// lacks, named), or "".
std::string name_without_latin1(std::string_view name);
// Audits the sign-out and forgets the user: everything is refused until the next
// sign-in.
void sign_out();
// May the signed-in session save control security now? Looks for changes first (a
// revocation or a disabled user counts from here); if not, for a person, why not.
base::Result<void> may_define_security();
// Why the store ended the signed-in session by itself, in the person's words: its
// user was disabled or locked, or the password changed, while the connection to it
// was down and it could not be resumed. "" while it has not; the next sign-in clears
// it. Everything is refused from then on, as for nobody signed in.
std::string session_ended();
// `told` is called once each time that happens, on the thread that found it (a
// panel's question); null for nobody. Returns once no call to the one before is
// running, so what it told may then go.
void on_session_ended(std::function<void()> told);
// The signed-in user's name, or "".
std::string signed_in_user();
// Audits a procedure that starts (the service does, as the procedure asks about
// itself on its own thread).
void record_start(std::string_view procedure, int64_t thread);
// Writes the audit entries still queued, or says what the last failure was.
base::Result<void> flush_audit();

// ---- the keyboard palette ----
// The signed-in user's pinned and recent options, and the words of the application's
// options, as read at sign-in and changed since in memory: no call waits on the
// store. Without a store they live in memory for as long as the program runs.
sec::OptionMarks option_marks();
std::vector<sec::OptionAlias> option_aliases();
// Changes the marks now and writes them to the store in the background (for the
// signed-in user, when a store is in use).
void note_recent_option(std::string_view procedure);
void set_favourite_option(std::string_view procedure, bool favourite);
// Waits until the palette's writes so far have been tried; the last failure, if any.
base::Result<void> flush_palette();
// Whether the signed-in application lets the palette show what the user may not run
// (read at sign-in; false without a store).
bool shows_refused();
// Why the signed-in user may not run `procedure`, in their words; "" when they may,
// or nobody is signed in. From the decisions in memory.
std::string refusal_reason(std::string_view procedure);
// Asks the store, in the background, for `procedure` on the signed-in user's behalf.
void request_access(std::string_view procedure);

}  // namespace Kevo55::store
