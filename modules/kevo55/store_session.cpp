// The service's store session (store_session.h). Questions read the signed-in user's
// decisions under a shared lock and never touch the store; the one exception is the
// panel's own first question, about "Ordav:TreeApp", which first asks the store
// whether anything changed (a local check: SQLite's data version, or the PostgreSQL
// notifications already received) and reloads only when it did. Refusals are audited
// through a background writer, so no question waits on a write either.
#include "modules/kevo55/store_session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>

#include "base/mutex.h"
#include "menu/catalogue.h"
#include "modules/kevo55/palette_writer.h"
#include "modules/kevo55/store_answers.h"
#include "modules/rundel/rundel.h"
#include "runtime/thread.h"
#include "runtime/trace.h"
#include "security/audit.h"
#include "security/audit_writer.h"
#include "security/names.h"
#include "security/utf8.h"

namespace Kevo55 {
namespace {

constexpr int32_t kStoreFaultCode = 9100;  // the error reporter's code for a store fault

struct Session {
  // `active` is read by every question without a lock: is the store in charge?
  std::atomic<bool> active{false};

  // Guards everything below; questions take it shared.
  base::SharedMutex mutex;
  std::shared_ptr<sec::Store> store ORDAV_GUARDED_BY(mutex);
  std::unique_ptr<sec::AuditWriter> writer ORDAV_GUARDED_BY(mutex);
  std::unique_ptr<PaletteWriter> palette_writer ORDAV_GUARDED_BY(mutex);
  // The signed-in user's (or, with no store, this run's).
  sec::OptionMarks marks ORDAV_GUARDED_BY(mutex);
  std::vector<sec::OptionAlias> aliases ORDAV_GUARDED_BY(mutex);  // of the signed-in application
  bool show_refused ORDAV_GUARDED_BY(mutex) = false;  // the application's palette setting
  std::string display ORDAV_GUARDED_BY(mutex);        // the store's address for messages
  std::string origin ORDAV_GUARDED_BY(mutex);
  std::string fault ORDAV_GUARDED_BY(mutex);  // why the store is not trusted; "" when it is
  // Of `fault`, for a message in the user's words.
  sec::Fault fault_kind ORDAV_GUARDED_BY(mutex) = sec::Fault::Internal;
  std::shared_ptr<const sec::Decisions> decisions ORDAV_GUARDED_BY(mutex);  // null: nobody in
  // Signed in with a password an administrator set: the session waits for a new one.
  std::shared_ptr<const sec::Decisions> pending ORDAV_GUARDED_BY(mutex);
  std::string user_key ORDAV_GUARDED_BY(mutex);  // of `decisions`
  std::string application_key ORDAV_GUARDED_BY(mutex);
  // Why the store ended the session by itself, for a person; "" while it has not.
  std::string ended ORDAV_GUARDED_BY(mutex);

  // Who is told when it does, held shared while being told (so that whoever stops
  // listening may go once on_session_ended returns).
  base::SharedMutex told_mutex;
  std::function<void()> on_ended ORDAV_GUARDED_BY(told_mutex);

  // Taken alone by whoever refreshes, so two panels opening at once load once.
  base::Mutex refresh;

  // Moved by every change of the fields above (under the unique lock), so that a
  // question finds its thread's copy of them current without taking the lock.
  std::atomic<uint64_t> generation{1};
};

// What a question needs, copied per thread and renewed when the generation moves:
// the question that is answered most often then takes no lock at all.
struct Snapshot {
  uint64_t generation = 0;
  std::shared_ptr<const sec::Decisions> decisions;  // null unless trusted and signed in
  std::string user_key, application_key;
  bool signed_in = false;  // somebody is, whether or not the store is trusted now

  // The allowed answers given lately on this thread, by the exact texts asked: a
  // panel asks the same few questions each time it opens, and a repeated question
  // is then answered by comparing three short texts. Valid for one generation.
  struct Answer {
    uint64_t generation = 0;
    std::string user, application, procedure;
    sec::Rights rights;
  };
  std::array<Answer, 32> answers;
  static std::size_t slot(std::string_view procedure) {
    if (procedure.empty()) return 0;
    return (procedure.size() * 31 + static_cast<unsigned char>(procedure.front()) * 7 +
            static_cast<unsigned char>(procedure.back()) * 3 +
            static_cast<unsigned char>(procedure[procedure.size() / 2])) %
           32;
  }
};

Snapshot& snapshot(Session& s) {
  thread_local Snapshot mine;
  if (mine.generation != s.generation.load(std::memory_order_acquire)) {
    base::ReadLock lock(s.mutex);
    mine.generation = s.generation.load(std::memory_order_relaxed);
    mine.signed_in = s.decisions != nullptr;
    mine.decisions = s.fault.empty() ? s.decisions : nullptr;
    mine.user_key = s.user_key;
    mine.application_key = s.application_key;
  }
  return mine;
}

Session& session() {
  static Session s;
  return s;
}

// One of the session's values, copied under its lock.
template <class T>
T read(T Session::*value) {
  Session& s = session();
  base::ReadLock lock(s.mutex);
  return s.*value;
}

std::atomic<cl::ErrorClass*>& reporter() {
  static std::atomic<cl::ErrorClass*> errors{nullptr};
  return errors;
}

// Reports a new fault once: through the error reporter Kevo55 was given, and the trace.
void report(const std::string& message) {
  if (rt::trace::enabled()) {
    rt::trace::Record r;
    r["event"] = "security-store";
    r["message"] = message;
    rt::trace::emit(r);
  }
  if (cl::ErrorClass* errors = reporter().load()) errors->Throw(kStoreFaultCode, message);
}

// The store is not to be trusted from now on.
bool set_fault_locked(Session& s, const std::string& message) ORDAV_REQUIRES(s.mutex) {
  const bool fresh = s.fault != message;
  s.fault = message;
  return fresh;
}

template <class T>
void set_text(Rundel::Global<T>& global, const std::string& value) {
  global.set(T(std::string_view(value)));
}

// The answer's rights go to the asking thread (rundel.h).
void set_rights(const sec::Rights& r) {
  Rundel::set_thread_rights(r.add ? 1 : 0, r.modify ? 1 : 0, r.remove ? 1 : 0, r.view_only ? 1 : 0);
}

const char* reason_text(const sec::Decision& d) {
  switch (d.reason) {
    case sec::Reason::Rule:
      return "refused by a rule";
    case sec::Reason::NoRule:
      return "no rule matches";
    case sec::Reason::UnknownUser:
      return "unknown user";
    case sec::Reason::DisabledUser:
      return "user disabled";
  }
  return "refused";
}

// The store ended the session of `current` by itself (its user disabled or locked,
// the password changed, while its connection was down): everything is refused as for
// nobody signed in, and whoever listens is told once. Nothing when that session is
// not the one in use any more (signed out, or another signed in meanwhile).
void end_session(Session& s, const std::shared_ptr<sec::Store>& store,
                 const std::shared_ptr<const sec::Decisions>& current, const std::string& why) {
  std::string words;
  {
    base::WriteLock lock(s.mutex);
    if (s.store != store || s.decisions != current) return;
    ++s.generation;
    s.decisions.reset();
    s.pending.reset();
    s.marks = {};
    s.aliases.clear();
    s.show_refused = false;
    s.fault.clear();
    s.ended =
        "Su sesión ha terminado: el almacén de seguridad ya no la admite (el usuario está "
        "deshabilitado o bloqueado, o su contraseña ha cambiado). Vuelva a iniciar sesión.";
    words = s.ended;
  }
  set_text(Kevo::USUARIO, "");
  Rundel::set_process_rights(0, 0, 0, 0);
  Rundel::forget_thread_rights();
  if (rt::trace::enabled()) {
    rt::trace::Record r;
    r["event"] = "session-ended";
    r["user"] = current->user().name;
    r["message"] = words;
    r["why"] = why;
    rt::trace::emit(r);
  }
  base::ReadLock told(s.told_mutex);
  if (s.on_ended) s.on_ended();
}

// Brings the decisions up to date when the store has changed. Called on the
// question that opens a panel.
void refresh() {
  Session& s = session();
  base::Lock turn(s.refresh);
  std::shared_ptr<sec::Store> store;
  std::shared_ptr<const sec::Decisions> current;
  std::string display;
  bool faulted = false;
  {
    base::ReadLock lock(s.mutex);
    store = s.store;
    current = s.decisions;
    display = s.display;
    faulted = !s.fault.empty();
  }
  if (!store || !current) return;
  std::string failure;
  std::shared_ptr<const sec::Decisions> fresh;
  bool ended = false;
  try {
    if (faulted || store->maybe_changed(current->version())) {
      fresh = store->load_decisions(current->user().name, current->application().code);
    }
  } catch (const sec::StoreError& e) {
    failure = e.what();
    ended = e.fault() == sec::Fault::SessionEnded;
  } catch (const std::exception& e) {
    failure = "security store " + display + ": " + e.what();
  }
  // A store that acts for a session may end it by itself (one of its other calls
  // found it so): nothing it decided for that session stands.
  if (!ended && store->access() == sec::Access::Client && !store->session()) {
    ended = true;
    failure = "security store " + display + ": the session ended";
  }
  if (ended) {
    end_session(s, store, current, failure);
    return;
  }
  // Nothing changed and nothing was wrong: every answer given stays good, and the
  // threads' copies and remembered answers with it.
  if (!faulted && !fresh && failure.empty()) return;
  bool tell = false;
  {
    base::WriteLock lock(s.mutex);
    ++s.generation;
    if (s.store != store) return;  // left or replaced meanwhile
    if (!failure.empty()) {
      tell = set_fault_locked(s, failure);
    } else {
      if (fresh) s.decisions = fresh;
      s.fault.clear();
    }
  }
  if (tell) report(failure);
}

// Is `user`, as a caller passes it, the user whose key is `key`? The panel passes
// Kevo:USUARIO, which holds the Latin-1 form of the store's UTF-8 name.
bool same_user(std::string_view user, std::string_view key) {
  if (sec::same_key(user, key)) return true;
  bool beyond_ascii = false;
  for (const char c : user) beyond_ascii = beyond_ascii || static_cast<unsigned char>(c) >= 0x80;
  if (!beyond_ascii || sec::is_utf8(user)) return false;
  return sec::same_key(sec::latin1_to_utf8(user), key);
}

// `user` is the one asked about: the signed-in user, unless a caller asked for another.
void audit_refusal(Session& s, const sec::Decisions& d, std::string_view user,
                   std::string_view procedure, const sec::Decision& decision)
    ORDAV_REQUIRES_SHARED(s.mutex) {
  if (!s.writer) return;
  sec::AuditEntry e;
  e.actor = d.user().name;
  e.origin = s.origin;
  e.action = sec::audit::kProcedureRefused;
  e.user = std::string(user.substr(0, 40));
  e.application = d.application().code;
  e.procedure = std::string(procedure.substr(0, 255));
  e.detail = reason_text(decision);
  if (decision.rule)
    e.detail += ": " + decision.rule->subject.text() + " deny " + decision.rule->procedure;
  s.writer->post(std::move(e));
}

}  // namespace

namespace store_answers {

bool active() { return session().active.load(std::memory_order_acquire); }

void set_reporter(cl::ErrorClass* errors) { reporter() = errors; }

void check_for_changes() { refresh(); }

void record_start(std::string_view procedure) { store::record_start(procedure, rt::this_thread()); }

uint8_t verify(std::string_view user, std::string_view application, std::string_view procedure) {
  Session& s = session();
  Snapshot& snap = snapshot(s);
  Snapshot::Answer& memo = snap.answers[Snapshot::slot(procedure)];
  // A question asked before in the same words: nothing it depends on has changed
  // since, and it is not one of those that look for changes (they are never kept).
  if (snap.decisions != nullptr && memo.generation == snap.generation &&
      memo.procedure == procedure && memo.user == user && memo.application == application) {
    set_rights(memo.rights);
    return 1;
  }
  // The panel's opening and Alt+F12's question look for changes first; a procedure's
  // question about itself does so through check_for_changes().
  static const std::string panel_key = sec::name_key(menu::kPanelProcedure);
  static const std::string define_key = sec::name_key(menu::kDefineSecurity);
  const bool looks_for_changes =
      sec::same_key(procedure, panel_key) || sec::same_key(procedure, define_key);
  if (looks_for_changes) {
    refresh();
    snapshot(s);  // this thread's copy, brought up to what the refresh found
  }
  const sec::Decisions* d = snap.decisions.get();
  const bool ours = d != nullptr && same_user(user, snap.user_key) &&
                    sec::same_key(application, snap.application_key);
  sec::Rights rights;
  const bool allowed = ours && d->allows(procedure, rights);
  set_rights(rights);
  if (allowed && !looks_for_changes) {
    memo.generation = snap.generation;
    memo.user.assign(user);
    memo.application.assign(application);
    memo.procedure.assign(procedure);
    memo.rights = rights;
  }
  if (!allowed && d == nullptr && snap.signed_in) {
    // Refused because the store cannot be trusted now, not by a rule: said so, so a
    // reader of the trail does not look for a rule that is not there.
    base::ReadLock lock(s.mutex);
    if (s.writer && s.decisions) {
      sec::AuditEntry e;
      e.actor = s.decisions->user().name;
      e.origin = s.origin;
      e.action = sec::audit::kProcedureRefused;
      e.user = std::string(user.substr(0, 40));
      e.application = s.decisions->application().code;
      e.procedure = std::string(procedure.substr(0, 255));
      e.detail = "store fault: " + s.fault;
      s.writer->post(std::move(e));
    }
  }
  if (!allowed && d != nullptr) {
    sec::Decision decision;
    if (ours) {
      decision = d->decide(procedure);
    } else {
      decision.reason = sec::Reason::UnknownUser;  // asked for someone else: not ours to answer
    }
    base::ReadLock lock(s.mutex);
    audit_refusal(s, *d, user, procedure, decision);
  }
  return allowed ? 1 : 0;
}

std::string procedure_security(std::string_view procedure) {
  const Snapshot& snap = snapshot(session());
  return snap.decisions ? snap.decisions->procedure_security(procedure) : "";
}

std::array<char, 2> control(std::string_view procedure, std::string_view control,
                            std::string_view) {
  // For the signed-in session's group, whatever group the caller names: a caller's
  // Kevo:GRUPO is the caller's to change, the session's group is the store's.
  const Snapshot& snap = snapshot(session());
  if (!snap.decisions) return {' ', ' '};
  return snap.decisions->control(procedure, control, snap.decisions->user().group);
}

}  // namespace store_answers

namespace store {

base::Result<void> use(std::string_view address, std::string_view origin,
                       const sec::OpenOptions& options) {
  leave();
  Session& s = session();
  std::string display(address);
  std::shared_ptr<sec::Store> opened;
  std::unique_ptr<sec::AuditWriter> writer;
  std::string failure;
  sec::Fault kind = sec::Fault::Internal;
  try {
    const sec::StoreAddress parsed = sec::parse_address(address);
    display = parsed.display();
    opened = sec::Store::open(parsed, options);
    writer = std::make_unique<sec::AuditWriter>(*opened);
  } catch (const sec::StoreError& e) {
    failure = e.what();
    kind = e.fault();
  } catch (const std::exception& e) {
    // A store whose audit could not be written is not used.
    failure = "security store " + display + ": " + e.what();
    opened.reset();
  }
  {
    base::WriteLock lock(s.mutex);
    ++s.generation;
    s.display = display;
    s.origin = std::string(origin);
    s.store = opened;
    s.writer = std::move(writer);
    if (opened) s.palette_writer = std::make_unique<PaletteWriter>(*opened);
    s.marks = {};
    s.aliases.clear();
    s.decisions.reset();
    s.pending.reset();
    s.fault = failure;
    s.fault_kind = kind;
    s.active = true;
  }
  if (failure.empty()) return base::Done();
  report(failure);
  return base::Fault{failure, {}};
}

void leave() {
  Session& s = session();
  std::unique_ptr<sec::AuditWriter> writer;
  std::unique_ptr<PaletteWriter> palette_writer;
  std::shared_ptr<sec::Store> store;
  {
    base::WriteLock lock(s.mutex);
    ++s.generation;
    s.active = false;
    writer = std::move(s.writer);
    palette_writer = std::move(s.palette_writer);
    s.marks = {};
    s.aliases.clear();
    store = std::move(s.store);
    s.decisions.reset();
    s.pending.reset();
    s.ended.clear();
    s.fault.clear();
    s.display.clear();
  }
  writer.reset();  // writes what is pending, before the store closes
  palette_writer.reset();
}

bool active() { return store_answers::active(); }

std::string fault() { return read(&Session::fault); }

sec::Fault fault_kind() { return read(&Session::fault_kind); }

std::shared_ptr<sec::Store> current() { return read(&Session::store); }

std::string origin() { return read(&Session::origin); }

std::string name_without_latin1(std::string_view name) {
  const std::string character = sec::first_beyond_latin1(name);
  if (character.empty()) return {};
  return "El nombre \"" + std::string(name) + "\" lleva \"" + character +
         "\", que la aplicación no puede guardar: use letras del alfabeto latino de "
         "Europa occidental.";
}

namespace {

// The session begins for the user the store signed in: the session globals, the
// palette's marks and words, and the decisions every question reads from now on.
void begin_session(Session& s, const std::shared_ptr<sec::Store>& store,
                   const std::shared_ptr<const sec::Decisions>& decisions) {
  const sec::Decisions& d = *decisions;
  // The store's names are UTF-8; the session globals the application's records keep
  // are Latin-1 (a name without that form never gets this far).
  const auto latin1 = [](const std::string& utf8) { return sec::latin1_of(utf8).value_or(""); };
  set_text(Kevo::USUARIO, latin1(d.user().name));
  set_text(Kevo::GRUPO, latin1(d.user().group));
  set_text(Kevo::APLICACION, latin1(d.application().code));
  set_text(Kevo::CNFOPCION, latin1(d.application().version_text));
  set_text(Kevo::OCULTAARBOL, std::string(d.user().hide_tree ? "1" : "0"));
  set_text(GLO::BOTON, std::string(d.user().floating ? "S" : "N"));
  Rundel::set_process_rights(0, 0, 0, 0);
  Rundel::forget_thread_rights();
  // The palette's marks and words, read in the same sign-in, off the desktop's GUI
  // thread; a store that cannot give them leaves the palette without, nothing worse.
  sec::OptionMarks marks;
  std::vector<sec::OptionAlias> aliases;
  bool show_refused = false;
  try {
    marks = store->option_marks(d.user().name, d.application().code);
    aliases = store->list_option_aliases(d.application().code);
    show_refused = store->shows_refused(d.application().code);
  } catch (const std::exception&) {
    marks = {};
    aliases.clear();
    show_refused = false;
  }
  {
    base::WriteLock lock(s.mutex);
    ++s.generation;
    if (s.store == store) {
      s.decisions = decisions;
      s.user_key = sec::name_key(d.user().name);
      s.application_key = sec::name_key(d.application().code);
      s.fault.clear();
      s.marks = std::move(marks);
      s.aliases = std::move(aliases);
      s.show_refused = show_refused;
    }
  }
}

}  // namespace

SignIn sign_in(std::string_view user, std::string_view password, std::string_view application) {
  if (std::string why = name_without_latin1(user); !why.empty()) {
    Session& s = session();
    {
      base::WriteLock lock(s.mutex);
      ++s.generation;
      s.decisions.reset();  // whoever was signed in is not any more
      s.pending.reset();
    }
    SignIn refused;
    refused.message = std::move(why);
    return refused;
  }
  Session& s = session();
  std::shared_ptr<sec::Store> store;
  std::string origin;
  {
    base::WriteLock lock(s.mutex);
    ++s.generation;
    s.decisions.reset();  // whoever was signed in is not any more
    s.pending.reset();
    s.ended.clear();
    store = s.store;
    origin = s.origin;
    if (!store) {
      SignIn refused;
      refused.message = s.active ? (s.fault.empty() ? "no security store" : s.fault)
                                 : "no security store is in use";
      return refused;
    }
  }
  SignIn result;
  sec::SignInResult outcome;
  std::string failure;
  sec::Fault kind = sec::Fault::Internal;
  try {
    outcome = store->sign_in(user, password, application, {std::string(user), origin});
  } catch (const sec::StoreError& e) {
    failure = e.what();
    kind = e.fault();
  } catch (const std::exception& e) {
    failure = std::string("security store: ") + e.what();
  }
  result.outcome = outcome.outcome;
  if (!failure.empty()) {
    // Nothing is known of the credentials: the store could not say.
    result.outcome = sec::SignInOutcome::Unavailable;
    result.message = failure;
    bool tell = false;
    {
      base::WriteLock lock(s.mutex);
      ++s.generation;
      tell = set_fault_locked(s, failure);
      s.fault_kind = kind;
    }
    if (tell) report(failure);
    return result;
  }
  switch (outcome.outcome) {
    case sec::SignInOutcome::SignedIn:
      break;
    case sec::SignInOutcome::WrongCredentials:
      result.message = "Usuario o contraseña incorrectos.";
      return result;
    case sec::SignInOutcome::Locked:
      result.message = "Usuario bloqueado: un administrador debe desbloquearlo.";
      return result;
    case sec::SignInOutcome::UnknownApplication:
      result.message = "Aplicación desconocida.";
      return result;
    case sec::SignInOutcome::Unavailable:
      result.message = "El almacén de seguridad no está disponible.";
      return result;
  }
  if (outcome.session && outcome.session->must_change_password) {
    // Nothing opens on a password somebody else knows: the session begins once the
    // user has chosen their own (change_password), and until then every question is
    // refused as for nobody signed in.
    base::WriteLock lock(s.mutex);
    ++s.generation;
    if (s.store == store) s.pending = outcome.decisions;
    result.must_change_password = true;
    result.message =
        "Un administrador le ha puesto esta contraseña: elija ahora una nueva, que solo "
        "usted conozca.";
    return result;
  }
  begin_session(s, store, outcome.decisions);
  return result;
}

base::Result<void> change_password(std::string_view password) {
  Session& s = session();
  std::shared_ptr<sec::Store> store;
  std::shared_ptr<const sec::Decisions> pending;
  std::string origin;
  {
    base::ReadLock lock(s.mutex);
    store = s.store;
    pending = s.pending;
    origin = s.origin;
  }
  if (!store || !pending)
    return base::Fault{"No hay ninguna sesión que espere una contraseña nueva.", {}};
  const std::string user = pending->user().name;
  const std::string application = pending->application().code;
  std::shared_ptr<const sec::Decisions> decisions;
  try {
    store->change_password(user, password, {user, origin});
    decisions = store->load_decisions(user, application);
  } catch (const sec::StoreError& e) {
    if (e.fault() == sec::Fault::BadInput) {
      // The store's rules for a password, or the one given again.
      const std::string why = e.what();
      if (why.find("differ") != std::string::npos)
        return base::Fault{"La contraseña nueva debe ser distinta de la que le dieron.", {}};
      return base::Fault{"La contraseña no se puede usar", why};
    }
    return base::Fault{"No se pudo cambiar la contraseña", e.what()};
  }
  {
    base::WriteLock lock(s.mutex);
    if (s.store != store || s.pending != pending)
      return base::Fault{"La sesión ha terminado entretanto.", {}};
    ++s.generation;
    s.pending.reset();
  }
  begin_session(s, store, decisions);
  return base::Done();
}

bool must_change_password() {
  Session& s = session();
  base::ReadLock lock(s.mutex);
  return s.pending != nullptr;
}

void sign_out() {
  Session& s = session();
  // The leaving user's marks are theirs: written while signed in; a failure was told
  // when the write failed.
  (void)flush_palette();
  std::shared_ptr<const sec::Decisions> d;
  {
    base::WriteLock lock(s.mutex);
    ++s.generation;
    d = std::move(s.decisions);
    s.pending.reset();
    s.ended.clear();
    if (s.store) {
      s.marks = {};
      s.aliases.clear();
    }
    s.show_refused = false;
    if (d && s.writer) {
      sec::AuditEntry e;
      e.actor = d->user().name;
      e.origin = s.origin;
      e.action = sec::audit::kSignOut;
      e.user = d->user().name;
      e.application = d->application().code;
      s.writer->post(std::move(e));
    }
  }
  if (d) {
    set_text(Kevo::USUARIO, "");
    Rundel::set_process_rights(0, 0, 0, 0);
    Rundel::forget_thread_rights();
  }
}

base::Result<void> may_define_security() {
  refresh();
  const Snapshot& snap = snapshot(session());
  const auto refused = [](std::string why) { return base::Fault{std::move(why), {}}; };
  if (!snap.signed_in) return refused("nadie ha iniciado sesión");
  if (!snap.decisions) {
    const std::string why = fault();
    return refused(why.empty() ? "el almacén de seguridad no responde" : why);
  }
  sec::Rights rights;
  if (!snap.decisions->allows(menu::kDefineSecurity, rights))
    return refused(snap.decisions->user().disabled
                       ? "el usuario " + snap.decisions->user().name + " está deshabilitado"
                       : "el usuario " + snap.decisions->user().name +
                             " ya no tiene permiso para definir la seguridad de controles");
  return base::Done();
}

std::string session_ended() { return read(&Session::ended); }

void on_session_ended(std::function<void()> told) {
  Session& s = session();
  base::WriteLock lock(s.told_mutex);
  s.on_ended = std::move(told);
}

std::string signed_in_user() {
  Session& s = session();
  base::ReadLock lock(s.mutex);
  return s.decisions ? s.decisions->user().name : "";
}

void record_start(std::string_view procedure, int64_t thread) {
  Session& s = session();
  base::ReadLock lock(s.mutex);
  if (!s.decisions || !s.writer) return;
  sec::AuditEntry e;
  e.actor = s.decisions->user().name;
  e.origin = s.origin;
  e.action = sec::audit::kProcedureStarted;
  e.user = s.decisions->user().name;
  e.application = s.decisions->application().code;
  e.procedure = std::string(procedure.substr(0, 255));
  e.detail = "thread " + std::to_string(thread);
  s.writer->post(std::move(e));
}

base::Result<void> flush_audit() {
  Session& s = session();
  base::ReadLock lock(s.mutex);
  std::string failure = s.writer ? s.writer->flush() : "";
  if (failure.empty()) return base::Done();
  return base::Fault{std::move(failure), {}};
}

sec::OptionMarks option_marks() { return read(&Session::marks); }

std::vector<sec::OptionAlias> option_aliases() { return read(&Session::aliases); }

namespace {

// The write of a palette change for the signed-in user, when there is a store and a
// user; nothing to write otherwise.
void post_palette_locked(
    Session& s,
    std::function<void(sec::Store&, const std::string& user, const std::string& application)> write)
    ORDAV_REQUIRES(s.mutex) {
  if (!s.palette_writer || !s.decisions) return;
  const std::string user = s.decisions->user().name;
  const std::string application = s.decisions->application().code;
  s.palette_writer->post([write = std::move(write), user, application](sec::Store& store) {
    write(store, user, application);
  });
}

}  // namespace

void note_recent_option(std::string_view procedure) {
  Session& s = session();
  const std::string key = sec::name_key(procedure);
  if (key.empty()) return;
  base::WriteLock lock(s.mutex);
  std::vector<std::string>& recents = s.marks.recents;
  if (!recents.empty() && recents.front() == key) return;  // already the latest
  recents.erase(std::remove(recents.begin(), recents.end(), key), recents.end());
  recents.insert(recents.begin(), key);
  if (recents.size() > sec::kRecentOptions) recents.resize(sec::kRecentOptions);
  post_palette_locked(
      s, [key](sec::Store& store, const std::string& user, const std::string& application) {
        store.note_recent_option(user, application, key);
      });
}

void set_favourite_option(std::string_view procedure, bool favourite) {
  Session& s = session();
  const std::string key = sec::name_key(procedure);
  if (key.empty()) return;
  base::WriteLock lock(s.mutex);
  std::vector<std::string>& pinned = s.marks.favourites;
  const bool was = std::find(pinned.begin(), pinned.end(), key) != pinned.end();
  if (was == favourite) return;
  if (favourite) {
    pinned.push_back(key);
  } else {
    pinned.erase(std::remove(pinned.begin(), pinned.end(), key), pinned.end());
  }
  post_palette_locked(s, [key, favourite](sec::Store& store, const std::string& user,
                                          const std::string& application) {
    store.set_favourite_option(user, application, key, favourite);
  });
}

base::Result<void> flush_palette() {
  Session& s = session();
  PaletteWriter* writer = nullptr;
  {
    base::ReadLock lock(s.mutex);
    writer = s.palette_writer.get();
  }
  // Only leave() takes the writer away, on the thread that also signs out.
  std::string failure = writer != nullptr ? writer->flush() : "";
  if (failure.empty()) return base::Done();
  return base::Fault{std::move(failure), {}};
}

bool shows_refused() {
  Session& s = session();
  base::ReadLock lock(s.mutex);
  return s.show_refused && s.decisions != nullptr;
}

std::string refusal_reason(std::string_view procedure) {
  Session& s = session();
  base::ReadLock lock(s.mutex);
  if (!s.decisions) return "";
  return sec::refusal_reason(s.decisions->explain(procedure));
}

void request_access(std::string_view procedure) {
  Session& s = session();
  const std::string name(procedure.substr(0, sec::kProcedureWidth));
  base::WriteLock lock(s.mutex);
  const std::string origin = s.origin;
  post_palette_locked(s, [name, origin](sec::Store& store, const std::string& user,
                                        const std::string& application) {
    store.request_access(user, application, name, {user, origin});
  });
}

}  // namespace store
}  // namespace Kevo55
