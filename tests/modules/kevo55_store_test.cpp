// The security service on a real store: answers from the signed-in user's loaded
// decisions, the rights written for the panel, refusals audited, a change seen by
// the next panel, and a store that cannot be trusted refusing everything with one
// message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "classlib/error_class.h"
#include "modules/kevo55/administration.h"
#include "modules/kevo55/definition_store.h"
#include "modules/kevo55/kevo55.h"
#include "modules/kevo55/store_session.h"
#include "modules/rundel/rundel.h"
#include "runtime/trace.h"
#include "security/audit.h"
#include "security/fault_seam.h"
#include "security/store.h"

namespace {

using rt::trace::Record;

class Kevo55Store : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("ordav-kevo55-store-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    path = (folder / "security.db").string();
    sec::OpenOptions options;
    options.create = true;
    options.password_cost = sec::PasswordCost::Minimal;
    tool = sec::Store::open(path, options);
    const sec::Actor a{"root", "ordav-admin"};
    tool->initialize({"admin", "contrasena-admin", "ADM", "CORVENA", "Version 2.1"}, a);
    tool->add_group({"OPER", "Operadores"}, a);
    tool->add_user({"ana", "OPER", "contrasena-ana", true, false}, a);
    tool->set_rule({"CORVENA", sec::Subject::group("OPER"), "Ordav:TreeApp", sec::Effect::Allow,
                    sec::Rights::from_digits("1100")},
                   a);
    tool->set_rule({"CORVENA", sec::Subject::group("OPER"), "HILN:*", sec::Effect::Allow, {}}, a);
    tool->define_control_security(
        {"CORVENA", "Ordav:TreeApp", true, "OPER", {{"?Button7", '1', 'D'}}}, a);
    errors.Init(&status);
    Kevo55::Init(&errors, nullptr);
    Kevo55::policy::reset();
  }
  void TearDown() override {
    sec::fault_seam::clear();
    Kevo55::store::leave();
    Kevo55::Kill();
    Rundel::reset_session();
    tool.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string rights() {
    std::string r;
    for (auto* g : {&Kevo::A_ADI, &Kevo::A_MOD, &Kevo::A_BOR, &Kevo::A_VERONLY}) {
      r += static_cast<char>('0' + g->get());
    }
    return r;
  }
  uint8_t ask(const char* procedure, const char* user = "ana") {
    return Kevo55::O_VERIFI(user, "CORVENA     ", procedure);
  }
  std::filesystem::path folder;
  std::string path;
  std::unique_ptr<sec::Store> tool;  // the administration tool, beside the desktop
  cl::ErrorStatusClass status;
  cl::ErrorClass errors;
};

TEST_F(Kevo55Store, SignedInUsersDecisionsAnswerWithTheDecidingRulesRights) {
  ASSERT_TRUE(Kevo55::store::use(path, "desktop@test").ok());
  const auto result = Kevo55::store::sign_in("ana", "contrasena-ana", "");
  ASSERT_EQ(result.outcome, sec::SignInOutcome::SignedIn) << result.message;
  EXPECT_EQ(Kevo::USUARIO.get().str(), "ana");
  EXPECT_EQ(Kevo::GRUPO.get().str(), "OPER");
  EXPECT_EQ(Kevo::APLICACION.get().str(), "CORVENA");
  EXPECT_EQ(Kevo::CNFOPCION.get().str(), "Version 2.1");
  EXPECT_EQ(Kevo::OCULTAARBOL.get().str(), "1");
  EXPECT_EQ(GLO::BOTON.get().str(), "N");

  rt::trace::Recorder recorder;
  EXPECT_EQ(ask("Ordav:TreeApp"), 1);
  EXPECT_EQ(rights(), "1100");
  EXPECT_EQ(ask("JORAP"), 0);  // no rule: refused, and no rights
  EXPECT_EQ(rights(), "0000");
  EXPECT_EQ(ask("HILN:BRWTHY"), 1);
  EXPECT_EQ(ask("Ordav:TreeApp", "admin"), 0);  // not the signed-in user
  EXPECT_EQ(Kevo55::LEERSPR("CORVENA     ", "Ordav:TreeApp"), "1");
  EXPECT_EQ(Kevo55::LEERSCC("CORVENA     ", "Ordav:TreeApp", "?Button7", "OPER"), "1D");
  EXPECT_EQ(Kevo55::LEERSCC("CORVENA     ", "Ordav:TreeApp", "?Button1", "OPER"), "  ");
  // The records are those the policy writes, field for field.
  const auto verifies = recorder.of("O_VERIFI");
  ASSERT_EQ(verifies.size(), 4u);
  EXPECT_EQ(verifies[0].dump(), R"({"event":"O_VERIFI","user":"ana","application":"CORVENA     ",)"
                                R"("procedure":"Ordav:TreeApp","answer":1})");
  EXPECT_TRUE(recorder.of("security-store").empty());

  // The refusals of the panel's questions reach the audit trail.
  EXPECT_TRUE(Kevo55::store::flush_audit().ok());
  const auto refused = tool->query_audit({"ana", sec::audit::kProcedureRefused, "", 0});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].procedure, "JORAP");
  EXPECT_EQ(refused[0].origin, "desktop@test");
}

// Two panels asking at once, about procedures with different rights: each reads back
// the rights of its own question, and a thread that asked nothing reads the hand-set
// ones.
TEST_F(Kevo55Store, EachThreadReadsTheRightsOfItsOwnQuestion) {
  ASSERT_TRUE(Kevo55::store::use(path, "desktop@test").ok());
  ASSERT_EQ(Kevo55::store::sign_in("ana", "contrasena-ana", "").outcome,
            sec::SignInOutcome::SignedIn);
  constexpr int kRounds = 20000;
  struct Asker {
    const char* procedure;
    const char* rights;
    int wrong = 0;
  };
  Asker askers[] = {{"Ordav:TreeApp", "1100"},
                    {"HILN:BRWTHY", "0000"},
                    {"Ordav:TreeApp", "1100"},
                    {"JORAP", "0000"}};
  std::vector<std::thread> threads;
  for (Asker& a : askers) {
    threads.emplace_back([&a, this] {
      for (int i = 0; i < kRounds; ++i) {
        ask(a.procedure);
        if (rights() != a.rights) ++a.wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Asker& a : askers) EXPECT_EQ(a.wrong, 0) << a.procedure;

  Kevo::A_VERONLY.set(1);  // by hand, for threads without an answer of their own
  std::string fresh;
  std::thread([&] { fresh = rights(); }).join();
  EXPECT_EQ(fresh, "0001");
  EXPECT_EQ(ask("Ordav:TreeApp"), 1);
  EXPECT_EQ(rights(), "1100");
}

TEST_F(Kevo55Store, NobodySignedInIsRefusedEverything) {
  ASSERT_TRUE(Kevo55::store::use(path, "desktop@test").ok());
  EXPECT_EQ(ask("Ordav:TreeApp"), 0);
  const auto wrong = Kevo55::store::sign_in("ana", "not-her-password", "");
  EXPECT_EQ(wrong.outcome, sec::SignInOutcome::WrongCredentials);
  EXPECT_EQ(wrong.message, "Usuario o contraseña incorrectos.");
  EXPECT_EQ(ask("Ordav:TreeApp"), 0);
  ASSERT_EQ(Kevo55::store::sign_in("ana", "contrasena-ana", "").outcome,
            sec::SignInOutcome::SignedIn);
  EXPECT_EQ(ask("Ordav:TreeApp"), 1);
  Kevo55::store::sign_out();
  EXPECT_EQ(ask("Ordav:TreeApp"), 0);
  EXPECT_EQ(Kevo::USUARIO.get().str(), "");
  ASSERT_TRUE(Kevo55::store::flush_audit().ok());
  EXPECT_EQ(tool->query_audit({"ana", sec::audit::kSignOut, "", 0}).size(), 1u);
  // Without a store the policy answers again, as it always did.
  Kevo55::store::leave();
  EXPECT_EQ(ask("Ordav:TreeApp"), 1);
}

TEST_F(Kevo55Store, AChangeByTheToolIsSeenByTheNextPanel) {
  ASSERT_TRUE(Kevo55::store::use(path, "desktop@test").ok());
  ASSERT_EQ(Kevo55::store::sign_in("ana", "contrasena-ana", "").outcome,
            sec::SignInOutcome::SignedIn);
  EXPECT_EQ(ask("Ordav:TreeApp"), 1);
  EXPECT_EQ(ask("Hiln:GenAyuda"), 1);
  tool->set_rule({"CORVENA", sec::Subject::user("ana"), "Hiln:GenAyuda", sec::Effect::Deny, {}},
                 {"root", "ordav-admin"});
  // The panel already open keeps what it was shown; the next one asks afresh.
  EXPECT_EQ(ask("Hiln:GenAyuda"), 1);
  EXPECT_EQ(ask("Ordav:TreeApp"), 1);
  EXPECT_EQ(ask("Hiln:GenAyuda"), 0);
  tool->set_disabled("ana", true, {"root", "ordav-admin"});
  EXPECT_EQ(ask("Ordav:TreeApp"), 0);
}

// What an open session does next is checked against the store as it is now: a
// procedure's own question, Alt+F12's question and its save.
TEST_F(Kevo55Store, ARevocationReachesTheOpenSessionAtItsNextCheck) {
  const sec::Actor root{"root", "ordav-admin"};
  tool->set_rule({"CORVENA", sec::Subject::group("OPER"), "Kevo045", sec::Effect::Allow, {}}, root);
  tool->set_rule({"CORVENA", sec::Subject::group("OPER"), "Pelun:*", sec::Effect::Allow, {}}, root);
  ASSERT_TRUE(Kevo55::store::use(path, "desktop@test").ok());
  ASSERT_EQ(Kevo55::store::sign_in("ana", "contrasena-ana", "").outcome,
            sec::SignInOutcome::SignedIn);
  auto start = [] { return Kevo55::VerifyStart("ana", "CORVENA     ", "Pelun:BrwLMT", ""); };
  EXPECT_EQ(ask("Ordav:TreeApp"), 1);
  EXPECT_EQ(start(), 1);
  EXPECT_EQ(ask("Kevo045"), 1);

  // A procedure started from the panel already open asks the store as it is.
  tool->set_rule({"CORVENA", sec::Subject::user("ana"), "Pelun:BrwLMT", sec::Effect::Deny, {}},
                 root);
  EXPECT_EQ(start(), 0);

  // Alt+F12's question, and the save of a window opened before the deny.
  const auto definitions = Kevo55::store_definitions(Kevo55::store::current(), "desktop@test");
  Kevo55::DefinitionSave save;
  save.defined = true;
  save.group = "OPER";
  EXPECT_EQ(definitions->save("CORVENA", "Ordav:TreeApp", save, "admin"), "");
  tool->set_rule({"CORVENA", sec::Subject::group("OPER"), "Kevo045", sec::Effect::Deny, {}}, root);
  EXPECT_EQ(ask("Kevo045"), 0);
  const std::string refused = definitions->save("CORVENA", "Ordav:TreeApp", save, "admin");
  EXPECT_NE(refused.find("ya no tiene permiso"), std::string::npos) << refused;

  // The save that was allowed names the signed-in user, whatever the caller said.
  const auto saved = tool->query_audit({"", sec::audit::kControlSecuritySet, "", 0});
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.back().actor, "ana");
  EXPECT_EQ(std::count_if(saved.begin(), saved.end(),
                          [](const sec::AuditEntry& e) { return e.actor == "ana"; }),
            1);

  // Disabled: everything is refused from the next check on.
  tool->set_disabled("ana", true, root);
  EXPECT_EQ(Kevo55::VerifyStart("ana", "CORVENA     ", "Pelun:BrwANS", ""), 0);
  EXPECT_EQ(ask("Hiln:BrwTHY"), 0);
}

// LEERSCC answers for the signed-in session's group: naming another group in the
// question does not show a button the session's group must not see.
TEST_F(Kevo55Store, ControlSecurityIsTheSessionsGroupsWhateverGroupIsNamed) {
  ASSERT_TRUE(Kevo55::store::use(path, "desktop@test").ok());
  ASSERT_EQ(Kevo55::store::sign_in("ana", "contrasena-ana", "").outcome,
            sec::SignInOutcome::SignedIn);
  for (const char* group : {"OPER", "ADM", "", "oper"}) {
    SCOPED_TRACE(group);
    EXPECT_EQ(Kevo55::LEERSCC("CORVENA     ", "Ordav:TreeApp", "?Button7", group), "1D");
  }
}

// Names are UTF-8 in the store; the session's globals get their Latin-1 form, and a
// name that has none is refused by name before the store is asked.
TEST_F(Kevo55Store, NamesAreUtf8InTheStoreAndLatin1InTheSession) {
  const sec::Actor root{"root", "ordav-admin"};
  tool->add_user({"José", "OPER", "contrasena-jose", false, false}, root);
  ASSERT_TRUE(Kevo55::store::use(path, "desktop@test").ok());
  const auto jose = Kevo55::store::sign_in("José", "contrasena-jose", "");
  ASSERT_EQ(jose.outcome, sec::SignInOutcome::SignedIn) << jose.message;
  EXPECT_EQ(Kevo::USUARIO.get().str(), "Jos\xE9");
  EXPECT_EQ(Kevo55::store::signed_in_user(), "José");
  EXPECT_EQ(Kevo55::O_VERIFI(Kevo::USUARIO.get().str(), "CORVENA     ", "Ordav:TreeApp"), 1);
  // Any case of the name is the same user, in Latin-1 as the runtime's texts are.
  EXPECT_EQ(Kevo55::O_VERIFI("JOS\xC9", "CORVENA     ", "Ordav:TreeApp"), 1);

  const auto lukasz = Kevo55::store::sign_in("Łukasz", "contrasena-lukasz", "");
  EXPECT_NE(lukasz.outcome, sec::SignInOutcome::SignedIn);
  EXPECT_NE(lukasz.message.find("\"Ł\""), std::string::npos) << lukasz.message;
  EXPECT_EQ(Kevo55::store::signed_in_user(), "");
}

TEST_F(Kevo55Store, AStoreThatCannotBeUsedRefusesEverythingWithOneMessage) {
  const std::string missing = (folder / "elsewhere" / "security.db").string();
  rt::trace::Recorder recorder;
  const auto used = Kevo55::store::use(missing, "desktop@test");
  ASSERT_FALSE(used.ok());
  const std::string message = used.fault().text();
  EXPECT_NE(message.find("security store " + missing + ": missing"), std::string::npos) << message;
  EXPECT_EQ(Kevo55::store::fault(), message);
  EXPECT_EQ(errors.last_message(), message);
  EXPECT_EQ(ask("Ordav:TreeApp"), 0);
  EXPECT_EQ(ask("AYUDASDELSISTEMA"), 0);
  EXPECT_EQ(rights(), "0000");
  EXPECT_EQ(Kevo55::LEERSPR("CORVENA", "Ordav:TreeApp"), "");
  const auto attempt = Kevo55::store::sign_in("ana", "contrasena-ana", "");
  EXPECT_EQ(attempt.outcome, sec::SignInOutcome::WrongCredentials);
  EXPECT_EQ(attempt.message, message);
  EXPECT_EQ(recorder.of("security-store").size(), 1u);          // said once
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));  // nothing written
}

TEST_F(Kevo55Store, TheStoreLostMidSessionRefusesUntilItIsBack) {
  ASSERT_TRUE(Kevo55::store::use(path, "desktop@test").ok());
  ASSERT_EQ(Kevo55::store::sign_in("ana", "contrasena-ana", "").outcome,
            sec::SignInOutcome::SignedIn);
  EXPECT_EQ(ask("Ordav:TreeApp"), 1);
  rt::trace::Recorder recorder;
  sec::fault_seam::inject(sec::Fault::Unreachable);
  EXPECT_EQ(ask("Ordav:TreeApp"), 0);
  EXPECT_EQ(ask("Hiln:BrwTHY"), 0);
  EXPECT_EQ(ask("Ordav:TreeApp"), 0);
  EXPECT_NE(Kevo55::store::fault().find("unreachable"), std::string::npos);
  EXPECT_EQ(recorder.of("security-store").size(), 1u);
  EXPECT_EQ(errors.last_message(), Kevo55::store::fault());
  sec::fault_seam::clear();
  EXPECT_EQ(ask("Ordav:TreeApp"), 1);
  EXPECT_EQ(Kevo55::store::fault(), "");
  EXPECT_EQ(ask("Hiln:BrwTHY"), 1);
  // The refusals of the store's absence reach the trail once it is back, as such.
  EXPECT_TRUE(Kevo55::store::flush_audit().ok());
  const auto refused = tool->query_audit({"ana", sec::audit::kProcedureRefused, "", 0});
  ASSERT_EQ(refused.size(), 3u);
  for (const sec::AuditEntry& e : refused) {
    EXPECT_EQ(e.detail.rfind("store fault: ", 0), 0u) << e.detail;
    EXPECT_NE(e.detail.find("unreachable"), std::string::npos) << e.detail;
  }
}

// The console compares the names typed into it as the store does, in any case: a
// group still counts its users, an administrator cannot disable themselves, and a
// rule not yet saved replaces the stored one it names, in a preview and when seeing
// the panel as someone else.
TEST_F(Kevo55Store, TheConsoleMatchesTheNamesItIsGivenInAnyCase) {
  namespace adm = Kevo55::admin;
  tool->set_rule({"CORVENA", sec::Subject::group("OPER"), "Pelun:BrwANS", sec::Effect::Deny, {}},
                 {"root", "ordav-admin"});
  ASSERT_TRUE(Kevo55::store::use(path, "desktop@test").ok());
  ASSERT_EQ(Kevo55::store::sign_in("admin", "contrasena-admin", "").outcome,
            sec::SignInOutcome::SignedIn);
  const struct {
    const char* user;
    const char* group;
    const char* application;
    const char* procedure;
  } spellings[] = {
      {"admin", "OPER", "CORVENA", "Pelun:BrwANS"},
      {"ADMIN", "oper", "corvena", "pelun:brwans"},
      {"Admin", "Oper", "Corvena", "PELUN:BRWANS"},
  };
  for (const auto& s : spellings) {
    SCOPED_TRACE(std::string(s.user) + " " + s.group + " " + s.application + " " + s.procedure);
    const auto disabled = adm::set_disabled(s.user, true);
    ASSERT_FALSE(disabled.ok());
    EXPECT_NE(disabled.fault().text().find("deshabilitarse a sí mismo"), std::string::npos)
        << disabled.fault().text();
    const auto removed = adm::remove_group(s.group);
    ASSERT_FALSE(removed.ok());
    EXPECT_NE(removed.fault().text().find("tiene 1 usuario"), std::string::npos)
        << removed.fault().text();

    const adm::RuleLine allow{s.application, "group:OPER", s.procedure};
    const auto preview = adm::preview_rule(allow, {"Pelun:BrwANS", "Hiln:GenAyuda"});
    ASSERT_TRUE(preview.ok()) << preview.fault().text();
    const auto ana = std::find_if(preview->begin(), preview->end(),
                                  [](const adm::PanelAnswers& p) { return p.user == "ana"; });
    ASSERT_NE(ana, preview->end());
    EXPECT_EQ(ana->before, (std::vector<bool>{false, true}));
    EXPECT_EQ(ana->after, (std::vector<bool>{true, true}));

    const auto seen = adm::see_as({"ana", "", {allow}}, s.application, {"Pelun:BrwANS"});
    ASSERT_TRUE(seen.ok()) << seen.fault().text();
    EXPECT_TRUE(seen->at(0).allowed) << seen->at(0).decision;
  }
}

}  // namespace

namespace {

// The palette's marks follow the user: read at sign-in, changed in memory at once,
// written behind the desktop's back, and there for the user's next sign-in anywhere.
TEST_F(Kevo55Store, PaletteMarksAreReadAtSignInAndWrittenBehindTheDesktop) {
  tool->set_favourite_option("ana", "CORVENA", "Brask:BrwOFN", true);
  tool->note_recent_option("ana", "CORVENA", "Fesh:SlcEMP");
  tool->set_option_alias({"CORVENA", "Pelun:BrwANS", "nómina salarios"}, {"root", "ordav-admin"});
  sec::OpenOptions client;
  client.access = sec::Access::Client;
  ASSERT_TRUE(Kevo55::store::use(path, "desktop@one", client).ok());
  ASSERT_EQ(Kevo55::store::sign_in("ana", "contrasena-ana", "").outcome,
            sec::SignInOutcome::SignedIn);
  EXPECT_EQ(Kevo55::store::option_marks(), (sec::OptionMarks{{"BRASK:BRWOFN"}, {"FESH:SLCEMP"}}));
  ASSERT_EQ(Kevo55::store::option_aliases().size(), 1u);
  EXPECT_EQ(Kevo55::store::option_aliases()[0].words, "nómina salarios");

  Kevo55::store::note_recent_option("Pelun:BrwANS");
  Kevo55::store::set_favourite_option("Pelun:BrwANS", true);
  Kevo55::store::set_favourite_option("Brask:BrwOFN", false);
  const sec::OptionMarks now{{"PELUN:BRWANS"}, {"PELUN:BRWANS", "FESH:SLCEMP"}};
  EXPECT_EQ(Kevo55::store::option_marks(), now);  // at once, before any write
  EXPECT_TRUE(Kevo55::store::flush_palette().ok());
  EXPECT_EQ(tool->option_marks("ana", "CORVENA"), now);

  // Signed out, the marks are gone from this desktop; another desktop signing her in
  // finds them.
  Kevo55::store::sign_out();
  EXPECT_EQ(Kevo55::store::option_marks(), sec::OptionMarks{});
  Kevo55::store::leave();
  ASSERT_TRUE(Kevo55::store::use(path, "desktop@two", client).ok());
  ASSERT_EQ(Kevo55::store::sign_in("ana", "contrasena-ana", "").outcome,
            sec::SignInOutcome::SignedIn);
  EXPECT_EQ(Kevo55::store::option_marks(), now);
}

}  // namespace
