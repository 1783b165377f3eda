// The records the store holds, as the library hands them out and takes them in.
//
// Names are kept as given; what matches is their key (names.h). Flags are plain
// booleans here and 0/1 in the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sec {

// Who made a change or an attempt, and from where: the administration tool with the
// operating-system user, or a desktop with the signed-in user and the machine.
struct Actor {
  std::string who;     // "maria" (signed-in user) or "root" (operating-system user)
  std::string origin;  // "ordav-admin", "desktop@host1", "scripted-host"
};

struct Application {
  std::string code;          // up to 12 characters
  std::string version_text;  // shown as Kevo:CNFOPCION; up to 60
};

struct Group {
  std::string code;  // up to 4 characters
  std::string name;  // up to 60, may be blank
};

// A user as listed: never the password hash (see UserRecord for export).
struct User {
  std::string name;   // up to 30 characters
  std::string group;  // the group's code, or "" for none
  bool disabled = false;
  bool locked = false;      // by too many failed sign-ins, until an administrator unlocks
  int failed_attempts = 0;  // consecutive failures since the last good sign-in
  bool hide_tree = false;   // Kevo:OCULTAARBOL "1"
  bool floating = false;    // GLO:BOTON "S"
  std::string created_at;   // UTC, ISO 8601
  // Held by the store as an administrator: signed in, may do everything the
  // administration tool does. The first user of a store is one.
  bool administrator = false;
  // The password was given by an administrator: the user chooses one of their own at
  // the next sign-in before anything else (Store::change_password clears it).
  bool must_change_password = false;
};

// What a new user starts with. The password is hashed before it reaches the store.
struct NewUser {
  std::string name;
  std::string group;  // "" for none
  std::string password;
  bool hide_tree = false;
  bool floating = false;
  // The password is the administrator's: the user must choose a new one at sign-in.
  bool must_change_password = false;
};

// The four rights an allow rule grants: Kevo:A_ADI, Kevo:A_MOD, Kevo:A_BOR,
// Kevo:A_VERONLY.
struct Rights {
  bool add = false;
  bool modify = false;
  bool remove = false;
  bool view_only = false;
  friend bool operator==(const Rights&, const Rights&) = default;
  // "1110" for add, modify and delete, as the host's --rights option writes them.
  std::string digits() const;
  // Reads four digits 0/1; throws StoreError(BadInput).
  static Rights from_digits(const std::string& digits);
  static Rights all() { return {true, true, true, false}; }
};

enum class SubjectKind { User, Group, Everyone };

struct Subject {
  SubjectKind kind = SubjectKind::Everyone;
  std::string name;  // the user's name or the group's code; "" for everyone
  friend bool operator==(const Subject&, const Subject&) = default;
  // "user:ana", "group:OPER", "everyone".
  std::string text() const;
  // Reads the form text() writes; throws StoreError(BadInput).
  static Subject parse(const std::string& text);
  static Subject user(std::string name) { return {SubjectKind::User, std::move(name)}; }
  static Subject group(std::string code) { return {SubjectKind::Group, std::move(code)}; }
  static Subject everyone() { return {}; }
};

enum class Effect { Allow, Deny };

// One procedure rule. `application` "*" applies to every application. `procedure` is a
// procedure name or key ("Pelun:BrwANS", "JORAP", "?ANALISIS"), or a pattern: "*" for
// every procedure, "PELUN:*" for every name that starts with "PELUN:". One subject has
// at most one rule per application and pattern: a new allow or deny replaces it.
struct Rule {
  std::string application;
  Subject subject;
  std::string procedure;
  Effect effect = Effect::Allow;
  Rights rights;  // an allow's rights; all false for a deny
  friend bool operator==(const Rule&, const Rule&) = default;
};

// Whether control security is defined for a procedure: what LEERSPR answers ("1" or
// "0"; a procedure without a row answers "").
struct ProcedureSecurity {
  std::string application;
  std::string procedure;
  bool defined = false;
  friend bool operator==(const ProcedureSecurity&, const ProcedureSecurity&) = default;
};

// Control security for one control of a procedure and one group: LEERSCC's two
// characters. A control without a row answers "  ", the panel's "unchanged" case.
struct ControlRule {
  std::string application;
  std::string procedure;
  std::string control;  // "?Button7", up to 41
  std::string group;    // the group's code
  char noejec = ' ';    // SCCNOEJEC: "1" secured, "2" secured on request 2
  char ver = ' ';       // SCCVER: "D" greyed, otherwise hidden (see docs/security.md)
  friend bool operator==(const ControlRule&, const ControlRule&) = default;
};

// A definition for one procedure, written in one transaction: whether control security
// is defined for it, and control settings, each replacing that control's row for its
// group. The security-definition window saves one group's controls whole; the
// administration console's grid saves the cells it changed, of any groups.
struct ControlSecurityChange {
  std::string application;
  std::string procedure;
  bool defined = false;
  std::string group;  // the group of every setting that names none; "" when each names one
  struct Setting {
    std::string control;
    char noejec = ' ';
    char ver = ' ';
    std::string group = {};  // "" for the change's group
  };
  std::vector<Setting> controls;  // a setting of "  " removes the control's row
};
// The group a setting of `change` is for.
inline const std::string& group_of(const ControlSecurityChange& change,
                                   const ControlSecurityChange::Setting& setting) {
  return setting.group.empty() ? change.group : setting.group;
}

// One line of the audit trail. Written once, never changed or removed.
struct AuditEntry {
  int64_t id = 0;      // given by the store, in order of writing
  std::string at;      // UTC, ISO 8601 with milliseconds: 2026-12-22T18:40:00.123Z
  std::string actor;   // Actor::who
  std::string origin;  // Actor::origin
  std::string action;  // one of the names in audit.h
  std::string user;    // the user concerned (signed in, changed, refused), or ""
  std::string application;
  std::string procedure;
  std::string detail;  // what changed, in a few words; never a password or hash
  std::string hash;    // its link in the chain (audit_chain.h), given by the store
};

// What `ordav-admin status` shows of a store besides its address.
struct StoreFacts {
  int schema_version = 0;  // as the store records it
  std::string owner;       // the file's owning user (SQLite), the tables' owning role (PostgreSQL)
  std::optional<unsigned> mode;  // the file's permission bits (SQLite)
  // How this connection reaches the server, as the server sees it (PostgreSQL):
  // kUnixSocket, kTls, or kPlainTcp, which crosses the network unencrypted.
  std::string transport;
  static constexpr const char* kUnixSocket = "Unix socket";
  static constexpr const char* kTls = "TLS";
  static constexpr const char* kPlainTcp = "TCP without TLS";
  // The roles an office grants its people's login roles (PostgreSQL, from version 9):
  // desktops', and administrators'.
  std::string desktop_role, admin_role;
};

// What a walk along the audit trail's hash chain found (Store::verify_audit).
struct AuditCheck {
  int64_t entries = 0;               // entries read
  std::optional<AuditEntry> broken;  // the first entry that does not fit the chain
  std::string why;                   // how it does not fit
  std::optional<AuditEntry> head;    // the latest entry, with its hash
  bool expected_found = true;        // the head asked for is the hash of an entry read
  bool ok() const { return !broken && expected_found; }
};

struct AuditFilter {
  std::string user;           // "" for any (compared by key)
  std::string action;         // "" for any, else exact
  std::string since;          // "" or a UTC ISO 8601 time (a date alone is its midnight)
  std::size_t limit = 0;      // 0 for no limit; the latest `limit` entries
  std::string actor{};        // "" for any, else exact (Actor::who)
  std::string application{};  // "" for any (compared by key)
  int64_t before_id = 0;      // 0 for the newest; else only entries older than this id
};

// Extra words an administrator gives an option of an application, which the palette
// matches as it matches the option's text ("nómina salarios").
struct OptionAlias {
  std::string application;  // the application's code
  std::string procedure;    // the option's procedure key, as given
  std::string words;
  friend bool operator==(const OptionAlias&, const OptionAlias&) = default;
};

// A user's request for an option the store refuses them, made from the palette: who,
// what, and the rule that refused it (as the store decided when the request came).
struct AccessRequest {
  std::string at;  // UTC, ISO 8601
  std::string user;
  std::string application;
  std::string procedure;
  std::string rule;  // the deciding rule ("group:OPER deny Hiln:GenAyuda in CORVENA"), or
                     // "no rule" when none matched
  friend bool operator==(const AccessRequest&, const AccessRequest&) = default;
};

// A user with everything the store keeps about them, for export and import only.
struct UserRecord {
  User user;
  std::string password_hash;  // a verifier (password.h), never a password
};

// Everything an administrator configures, for export and import. The audit trail is
// exported beside it but an import never rewrites it (it only appends its own entry).
struct Contents {
  int schema_version = 0;
  std::vector<Application> applications;
  std::vector<Group> groups;
  std::vector<UserRecord> users;
  std::vector<Rule> rules;
  std::vector<ProcedureSecurity> procedures;
  std::vector<ControlRule> controls;
  // The palette's part: the words given to options, the applications whose palette
  // shows refused options, and the requests users made for them.
  std::vector<OptionAlias> aliases;
  std::vector<std::string> refused_shown;  // application codes
  std::vector<AccessRequest> requests;
  std::vector<AuditEntry> audit;
};

}  // namespace sec
