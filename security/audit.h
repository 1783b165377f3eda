// The audit trail's action names, one for each thing the store records.
#pragma once

namespace sec::audit {

inline constexpr const char* kStoreCreated = "store-created";
inline constexpr const char* kSignIn = "sign-in";
inline constexpr const char* kSignInFailed = "sign-in-failed";    // wrong user or password
inline constexpr const char* kSignInRefused = "sign-in-refused";  // locked or disabled user
inline constexpr const char* kUserLocked = "user-locked";
inline constexpr const char* kSignOut = "sign-out";
inline constexpr const char* kProcedureStarted = "procedure-started";
inline constexpr const char* kProcedureRefused = "procedure-refused";  // O_VERIFI said no
inline constexpr const char* kUserAdded = "user-added";
inline constexpr const char* kUserChanged = "user-changed";          // group or preferences
inline constexpr const char* kPasswordSet = "password-set";          // by an administrator
inline constexpr const char* kPasswordChanged = "password-changed";  // by the user
inline constexpr const char* kUserDisabled = "user-disabled";
inline constexpr const char* kUserEnabled = "user-enabled";
inline constexpr const char* kUserUnlocked = "user-unlocked";
// The store's owner let an administrator back in (`ordav-admin recover`).
inline constexpr const char* kUserRecovered = "user-recovered";
inline constexpr const char* kGroupAdded = "group-added";
inline constexpr const char* kGroupChanged = "group-changed";
inline constexpr const char* kGroupRemoved = "group-removed";
inline constexpr const char* kApplicationAdded = "application-added";
inline constexpr const char* kApplicationChanged = "application-changed";
inline constexpr const char* kApplicationRemoved = "application-removed";
inline constexpr const char* kRuleSet = "rule-set";  // an allow or deny, new or replacing
inline constexpr const char* kRuleRevoked = "rule-revoked";
inline constexpr const char* kControlSecuritySet = "control-security-set";
inline constexpr const char* kImported = "imported";
inline constexpr const char* kExported = "exported";  // the whole store, verifiers included
inline constexpr const char* kRuleMigrated = "rule-migrated";  // added by a schema migration
inline constexpr const char* kAliasSet = "alias-set";          // words given to an option
inline constexpr const char* kAliasRemoved = "alias-removed";
// The migration that chained the trail (audit_chain.h), and what it repaired first.
inline constexpr const char* kAuditChained = "audit-chained";
inline constexpr const char* kAccessRequested = "access-requested";  // from the palette
// The migration that turned the stored password hashes into verifiers (password.h).
inline constexpr const char* kPasswordsConverted = "passwords-converted";
// The migration that made every stored name key anew when names came to compare
// caselessly in every alphabet (names.h).
inline constexpr const char* kNamesRekeyed = "names-rekeyed";
// PostgreSQL: a client that sat idle in its transaction holding the writers' turn,
// ended by the writer that waited on it.
inline constexpr const char* kIdleClientEnded = "idle-client-ended";

}  // namespace sec::audit
