// Export and import: a round trip through the JSON text is exact, an import replaces
// the configuration whole, and an import with a fault anywhere changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "security/errors.h"
#include "security/store.h"
#include "security/transfer.h"
#include "tests/admin/admin_fixture.h"

namespace admin_test {
namespace {

using ::testing::HasSubstr;

// Takes the document by value, so the caller's copy keeps its audit trail. Comparisons of two
// stores go through here because each store writes its own trail: the import itself is recorded
// there, so the trails differ even when the configuration is the same.
nlohmann::json WithoutAudit(nlohmann::json j) {
  j.erase("audit");
  return j;
}

// A store with something of every kind in it.
class Transfer : public AdminTool {
 protected:
  // Expects Init() to have run, since the commands work on an existing store. Order matters: OPER
  // exists before ana is put in it, and luis before he is disabled. With the administrator from
  // Init() this makes three users, the number the import's message is checked for.
  void Fill() const {
    Must({"app", "add", "NOMINA", "--version-text", "Nomina 2.0"});
    Must({"group", "add", "OPER", "Operadores"});
    // The empty name is deliberate: a blank text has to come back blank after the round trip.
    Must({"group", "add", "AUD", ""});
    Must({"user", "add", "ana", "--group", "OPER", "--hide-tree", "--password-stdin"},
         "ana-password-1\n");
    Must({"user", "add", "luis", "--floating", "--password-stdin"}, "luis-password-1\n");
    Must({"user", "disable", "luis"});
    Must({"allow", "group:OPER", "Pelun:*", "--rights", "add,modify", "--application", "CORVENA"});
    Must({"deny", "user:ana", "Pelun:BrwLMT", "--application", "CORVENA"});
    Must({"allow", "everyone", "Ordav:TreeApp", "--rights", "view-only", "--application", "*"});
    Must({"allow", "group:AUD", "*", "--rights", "none", "--application", "NOMINA"});
    Must({"control", "define", "Ordav:TreeApp", "on", "--application", "CORVENA"});
    Must({"control", "set", "Ordav:TreeApp", "?Button7", "OPER", "1", "D", "--application",
          "CORVENA"});
    // Differs from the control above in every value after the procedure, so a transfer that mixed
    // up controls, groups or applications would show in the comparison.
    Must({"control", "set", "Ordav:TreeApp", "?loc:find", "AUD", "2", "-", "--application",
          "NOMINA"});
    // Two words in one command make one alias record, which is why the round trip counts a single
    // alias. The accent also takes non-ASCII text through export and import.
    Must({"alias", "add", "Pelun:BrwANS", "nómina", "salarios", "--application", "CORVENA"});
    Must({"app", "show-refused", "NOMINA", "on"});
    // The round trip later expects luis to carry must_change_password, so this flag is among the
    // state an import has to preserve.
    Must({"user", "password", "luis", "--password-stdin"}, "luis-password-2\n");
  }
};

// Exports to a file, edits that file, imports it into a second store and exports from there. That
// last text is compared with the edited document and then imported over the first store, so both a
// new store and an existing one are covered as targets.
TEST_P(Transfer, ARoundTripIsExactAndAnImportReplacesTheConfiguration) {
  Init();
  Fill();

  // The file holds password hashes: its owner alone may read it.
  const std::string file = scratch().path() + "/export.json";
  Must({"export", "--output", file});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask 0777 drops the file type bits that st_mode also holds, leaving just the permissions
  // to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(Admin({"export", "--output", file}).status, 0);  // never overwritten unasked

  // What only sign-ins make (a failure count, a lock) travels as well.
  nlohmann::json original = nlohmann::json::parse(admin_test::read_file(file));
  EXPECT_EQ(original["aliases"].size(), 1u);
  EXPECT_EQ(original["refused_shown"], nlohmann::json::array({"NOMINA"}));
  // Nothing in Fill() is a refused request, so one is written in by hand. Its rule text matches
  // the deny that Fill() gives ana, and its time has milliseconds, which the exact comparison
  // below requires to survive.
  original["requests"].push_back({{"at", "2026-12-23T09:15:00.000Z"},
                                  {"user", "ana"},
                                  {"application", "CORVENA"},
                                  {"procedure", "Pelun:BrwLMT"},
                                  {"rule", "user:ana deny Pelun:BrwLMT in CORVENA"}});
  for (auto& u : original["users"]) {
    if (u["name"] == "luis") {
      EXPECT_TRUE(u["must_change_password"]);
    }
    // Five failures and a lock are set in the document directly, without signing in wrongly. They
    // are put on ana and not on the administrator, who still has to sign in to the second store.
    if (u["name"] == "ana") {
      u["failed_attempts"] = 5;
      u["locked"] = true;
    }
  }
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before the import reads it. A named stream would need closing first.
  std::ofstream(file, std::ios::trunc) << original.dump(2);

  // Into a store that did not exist yet.
  const std::string other = other_address();
  // Runs without --as or a password: the target store does not exist, so it has no user to sign in
  // yet.
  const auto imported = run_admin({"--store", other, "import", file}, "", scratch().path());
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_THAT(imported.out, HasSubstr("3 users"));
  // The administrator came along with the export: the same name and password sign in.
  const std::string signed_in = std::string(kAdminPassword) + "\n";
  const auto again = run_admin({"--store", other, "--as", kAdmin, "--password-stdin", "export"},
                               signed_in, scratch().path());
  ASSERT_EQ(again.status, 0) << again.err;
  const nlohmann::json copy = nlohmann::json::parse(again.out);
  // The comparison is with the edited document, not with the first export, so it also proves that
  // the added request, the failure count and the lock arrived.
  EXPECT_EQ(WithoutAudit(copy), WithoutAudit(original));
  // The audit trail was left out of the comparison, so the entry for the import is looked up
  // separately. Nobody had signed in for that import, and the operating system's user is the name
  // expected in it.
  EXPECT_THAT(run_admin({"--store", other, "--as", kAdmin, "--password-stdin", "audit", "--action",
                         "imported"},
                        signed_in, scratch().path())
                  .out,
              HasSubstr(OsUser()));

  // Back over the first store, which changes: the second store's text replaces it.
  Must({"user", "add", "zoe", "--password-stdin"}, "zoe-password-1\n");
  // zoe was added only to the first store. An import that merged instead of replacing would leave
  // her there, and the comparison below would fail.
  Must({"import", "-"}, again.out);
  EXPECT_EQ(WithoutAudit(Export()), WithoutAudit(original));
}

// The replacement mixes a removal with a bad record placed last, so an import that applied changes
// as it went would already have altered the store when it met the fault.
TEST_P(Transfer, AnImportWithOneFaultAtTheEndChangesNothing) {
  Init();
  Fill();
  const nlohmann::json before = Export();

  // Sound JSON and sound records up to the very last one, whose fault only the store
  // can see: its subject does not exist.
  nlohmann::json replacement = WithoutAudit(before);
  // Put back as an empty list instead of left absent: a missing list is refused by the reader
  // itself, as the MissingList and AliasesMissing cases show, and the import would then stop
  // before the store saw the bad rule.
  replacement["audit"] = nlohmann::json::array();
  // Removal is by position, so it depends on the order in which the export lists the groups; a
  // group added to Init() or Fill() can change which one goes.
  replacement["groups"].erase(1);  // AUD goes, and its rules would go with it...
  // The record is well formed: the subject has the user: prefix, the effect is a known word and
  // the rights have four digits. Only looking up "nobody" among the users can reveal the fault.
  replacement["rules"].push_back({{"application", "CORVENA"},
                                  {"subject", "user:nobody"},
                                  {"procedure", "Pelun:BrwANS"},
                                  {"effect", "allow"},
                                  {"rights", "1000"}});
  const AdminRun run = Admin({"import", "-"}, replacement.dump());
  EXPECT_NE(run.status, 0);
  ExpectUntouched(before);  // ...but nothing went, and no audit entry was added
}

// Both backends run the same tests, since replacing everything or nothing depends on each store's
// own transaction.
INSTANTIATE_TEST_SUITE_P(Stores, Transfer, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         BackendTestName);

// The text itself: what from_json refuses, and where it says the fault is.
struct TextCase {
  // Also becomes the test's name in the suite below, so it must be unique and made of letters,
  // digits or underscores.
  const char* name;
  const char* path;      // a JSON pointer into a sound document...
  // Because null stands for removal, a case cannot ask for a JSON null to be put in place.
  nlohmann::json value;  // ...and the value put there (null: the member removed)
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// a failure would print the struct's raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// A verifier's text (its keys are not of any password: nothing signs in here).
constexpr const char* kVerifier =
    "$ordav-scram$argon2id$v=19$m=65536,t=3,p=1$c2FsdHNhbHRzYWx0c2FsdA==$"
    "c3RvcmVkLWtleS1zdG9yZWQta2V5LXN0b3JlZC1rZXk=$c2VydmVyLWtleS1zZXJ2ZXIta2V5LXNlcnZlci1rZXk=";

// Each list holds one record, so the cases below can point at index 0. A list whose elements are
// all pairs starting with a text becomes a JSON object, hence the extra braces around each record
// to make an array of one. The cases change one place and rely on the rest being accepted, so a
// new required member has to be added here too.
nlohmann::json SoundDocument() {
  return {{"format", "ordav-security"},
          {"schema_version", sec::kSchemaVersion},
          {"applications", {{{"code", "CORVENA"}, {"version_text", "4.2"}}}},
          {"groups", {{{"code", "ADM"}, {"name", "Administradores"}}}},
          {"users",
           {{{"name", "root"},
             {"group", "ADM"},
             {"disabled", false},
             {"locked", false},
             {"failed_attempts", 0},
             {"hide_tree", false},
             {"floating", true},
             {"created_at", "2026-12-22T18:00:00.000Z"},
             {"administrator", true},
             {"must_change_password", false},
             {"password_hash", kVerifier}}}},
          {"rules",
           {{{"application", "*"},
             {"subject", "user:root"},
             {"procedure", "*"},
             {"effect", "allow"},
             {"rights", "1110"}}}},
          {"procedures",
           {{{"application", "CORVENA"}, {"procedure", "Ordav:TreeApp"}, {"defined", true}}}},
          {"controls",
           {{{"application", "CORVENA"},
             {"procedure", "Ordav:TreeApp"},
             {"control", "?Button7"},
             {"group", "ADM"},
             {"noejec", "1"},
             {"ver", "D"}}}},
          {"aliases",
           {{{"application", "CORVENA"}, {"procedure", "Pelun:BrwANS"}, {"words", "nómina"}}}},
          {"refused_shown", {"CORVENA"}},
          {"requests",
           {{{"at", "2026-12-23T09:15:00.000Z"},
             {"user", "root"},
             {"application", "CORVENA"},
             {"procedure", "Hiln:GenAyuda"},
             {"rule", "no rule"}}}},
          {"audit",
           {{{"id", 1},
             {"at", "2026-12-22T18:00:00.000Z"},
             {"actor", "root"},
             {"origin", "ordav-admin"},
             {"action", "store-created"},
             {"user", "root"},
             {"application", ""},
             {"procedure", ""},
             {"detail", ""},
             {"hash", "9f2ad4cb1c0b8b4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5"}}}}};
}

// Not derived from AdminTool: these cases call the reader directly and need neither a store nor
// the tool.
class TransferText : public ::testing::TestWithParam<TextCase> {};

// Parsed documents are compared, not texts, so indentation and member order do not count. The
// stored hash and the control's single character are checked in between, to show they reach the
// right fields of the structure.
TEST(TransferTextSound, ReadsBackToTheSameText) {
  const std::string text = SoundDocument().dump(2) + "\n";
  const sec::Contents contents = sec::transfer::from_json(text);
  EXPECT_EQ(contents.users.at(0).password_hash, kVerifier);
  EXPECT_EQ(contents.controls.at(0).ver, 'D');
  EXPECT_EQ(nlohmann::json::parse(sec::transfer::to_json(contents)), SoundDocument());
}

TEST_P(TransferText, IsRefusedNamingThePlace) {
  const TextCase& c = GetParam();
  nlohmann::json doc = SoundDocument();
  const nlohmann::json::json_pointer at(c.path);
  // Removal needs the parent and the last step of the path: for "/audit/0/id" that is the record
  // "/audit/0" and "id". Assignment creates a member that is absent, which is how "/extra" gets
  // in.
  if (c.value.is_null())
    doc[at.parent_pointer()].erase(at.back());
  else
    doc[at] = c.value;
  // ADD_FAILURE records the failure without leaving the block. An exception of another type is not
  // caught here and fails the test too, so a JSON library error must not escape from_json.
  try {
    sec::transfer::from_json(doc.dump());
    ADD_FAILURE() << "accepted";
  } catch (const sec::StoreError& e) {
    EXPECT_EQ(e.fault(), sec::Fault::BadInput);
    EXPECT_THAT(e.what(), HasSubstr(c.reason));
  }
}

// The reasons are matched as substrings, so some cases check only the place and others the
// wording. The passes, memory and lanes cases carry the same short salt as HashSaltTooShort yet
// expect their own message, so the cost limits have to be checked before the salt. DenyWithRights
// changes only the effect; the rights "1110" of the sound rule then make the contradiction.
INSTANTIATE_TEST_SUITE_P(
    Faults, TransferText,
    ::testing::Values(
        TextCase{"OtherFormat", "/format", "ordav-settings", "format"},
        TextCase{"NewerSchema", "/schema_version", sec::kSchemaVersion + 1, "schema version"},
        TextCase{"MissingList", "/rules", nullptr, "\"rules\" is missing"},
        TextCase{"UnknownTopMember", "/extra", 1, "unknown member \"extra\""},
        TextCase{"UnknownRecordMember", "/users/0/password", "plain", "users[0]: unknown member"},
        TextCase{"MissingRecordMember", "/users/0/password_hash", nullptr, "password_hash"},
        TextCase{"TextWhereFlag", "/users/0/disabled", "no", "users[0].disabled"},
        TextCase{"NegativeCount", "/users/0/failed_attempts", -1, "failed_attempts: out of range"},
        TextCase{"FractionalCount", "/users/0/failed_attempts", 1.5, "whole number"},
        TextCase{"ListWhereObject", "/groups/0", nlohmann::json::array(), "groups[0]"},
        TextCase{"BadEffect", "/rules/0/effect", "maybe", "\"allow\" or \"deny\""},
        TextCase{"BadSubject", "/rules/0/subject", "root", "rules[0].subject"},
        TextCase{"BadRights", "/rules/0/rights", "11", "rules[0].rights"},
        TextCase{"DenyWithRights", "/rules/0/effect", "deny", "a deny grants no rights"},
        TextCase{"TwoCharacterNoejec", "/controls/0/noejec", "12", "one character"},
        TextCase{"AuditWithoutId", "/audit/0/id", nullptr, "audit[0]"},
        // A hash is a recipe its verifier follows: one from outside stays within bounds.
        TextCase{"HashPassesUnbounded", "/users/0/password_hash",
                 "$argon2id$v=19$m=65536,t=4294967295,p=1$c2FsdHNhbHQ$aGFzaA",
                 "users[0].password_hash: the password hash asks for t=4294967295 passes"},
        TextCase{"HashMemoryTwoGiB", "/users/0/password_hash",
                 "$argon2id$v=19$m=2097152,t=3,p=1$c2FsdHNhbHQ$aGFzaA",
                 "asks for m=2097152 KiB of memory"},
        TextCase{"HashLanes", "/users/0/password_hash",
                 "$argon2id$v=19$m=65536,t=3,p=0$c2FsdHNhbHQ$aGFzaA", "p=0 lanes"},
        TextCase{"HashNotArgon2", "/users/0/password_hash", "$2b$12$abcdefghijklmnopqrstuv",
                 "nor an Argon2 hash"},
        // An older hash converts only when a client could derive it again.
        TextCase{"HashSaltTooShort", "/users/0/password_hash",
                 "$argon2id$v=19$m=65536,t=3,p=1$c2FsdHNhbHQ$aGFzaA", "a salt of 8 bytes"},
        TextCase{"HashWithoutSalt", "/users/0/password_hash", "$argon2id$v=19$m=65536,t=3,p=1$",
                 "salt"},
        TextCase{"NotADate", "/users/0/created_at", "2026-02-30T10:00:00Z",
                 "users[0].created_at: expected a UTC time"},
        TextCase{"NotATime", "/users/0/created_at", "2026-12-22T24:00:00Z", "created_at"},
        TextCase{"CreatedEmpty", "/users/0/created_at", "", "created_at"},
        TextCase{"AuditTimeNotUtc", "/audit/0/at", "2026-12-22 18:00:00", "audit[0].at"},
        TextCase{"AuditHashNotHex", "/audit/0/hash", "ZZ", "audit[0].hash: expected 64"},
        TextCase{"MustChangeMissing", "/users/0/must_change_password", nullptr,
                 "must_change_password"},
        TextCase{"AliasesMissing", "/aliases", nullptr, "\"aliases\" is missing"},
        TextCase{"AliasWordsBlank", "/aliases/0/words", "", "aliases[0].words"},
        TextCase{"RefusedShownNotText", "/refused_shown/0", 3, "refused_shown[0]: expected a text"},
        TextCase{"RequestTimeNotUtc", "/requests/0/at", "ayer", "requests[0].at"},
        TextCase{"RequestRuleControl", "/requests/0/rule", "a\u0001b", "requests[0].rule"}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

// The JSON reader keeps one of two members of the same name; the import names the
// second instead of guessing which was meant.
TEST(TransferTextSound, AMemberNamedTwiceIsRefusedWhereItStands) {
  // Works on the text because a JSON object in memory cannot hold a name twice. dump() without an
  // indent puts no space after the colon, which the searched text relies on.
  std::string text = SoundDocument().dump();
  const std::string effect = "\"effect\":\"allow\"";
  const auto at = text.find(effect);
  ASSERT_NE(at, std::string::npos);
  // The second value is the original one, so a reader that silently kept the last member would see
  // the sound document and accept it.
  text.replace(at, effect.size(), "\"effect\":\"deny\",\"effect\":\"allow\"");
  try {
    sec::transfer::from_json(text);
    ADD_FAILURE() << "accepted";
  } catch (const sec::StoreError& e) {
    EXPECT_EQ(e.fault(), sec::Fault::BadInput);
    EXPECT_THAT(e.what(), HasSubstr("rules[0]: the member \"effect\" appears twice"));
  }
  EXPECT_THROW(sec::transfer::from_json("{\"format\":\"ordav-security\",\"format\":\"x\"}"),
               sec::StoreError);
  // The same name in two objects, or as a value, is no repetition.
  EXPECT_NO_THROW(sec::transfer::from_json(SoundDocument().dump()));
}

TEST(TransferTextSound, TimesAtTheEdgesOfTheCalendar) {
  // 2024 is a leap year by the rule of four and 2000 by the rule of four hundred. The others fix
  // the limits: years 0001 to 9999, and from one to nine digits of fraction.
  for (const char* good : {"2024-02-29T00:00:00Z", "2000-02-29T23:59:59.999999999Z",
                           "0001-01-01T00:00:00.1Z", "9999-12-31T23:59:59Z"}) {
    nlohmann::json doc = SoundDocument();
    doc["users"][0]["created_at"] = good;
    EXPECT_NO_THROW(sec::transfer::from_json(doc.dump())) << good;
  }
  // Each text breaks one rule: 1900 divides by 100 but not by 400, so it has no 29 February; April
  // has 30 days; month 13, year 0000, minute 60 and second 60 are out of range. A fraction needs a
  // digit and takes no tenth one, and an offset, absent seconds or a signed year are not the
  // accepted form.
  for (const char* bad :
       {"2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2026-04-31T00:00:00Z",
        "2026-13-01T00:00:00Z", "0000-01-01T00:00:00Z", "2026-12-22T18:60:00Z",
        "2026-12-22T18:00:60Z", "2026-12-22T18:00:00.Z", "2026-12-22T18:00:00.1234567890Z",
        "2026-12-22T18:00:00+01:00", "2026-12-22T18:00Z", "+026-12-22T18:00:00Z"}) {
    nlohmann::json doc = SoundDocument();
    doc["users"][0]["created_at"] = bad;
    EXPECT_THROW(sec::transfer::from_json(doc.dump()), sec::StoreError) << bad;
  }
}

TEST(TransferTextSound, NotJsonAtAll) {
  // "[1,2]" and "null" are valid JSON but not objects, and the last text is an object with
  // something after it. All five must end in StoreError, the type callers handle, and not in the
  // JSON library's own exception.
  for (const char* text : {"", "{", "[1,2]", "null", "{\"format\": \"ordav-security\"} trailing"}) {
    EXPECT_THROW(sec::transfer::from_json(text), sec::StoreError) << text;
  }
}

}  // namespace
}  // namespace admin_test
