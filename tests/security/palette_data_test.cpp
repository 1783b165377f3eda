// The keyboard palette's data in the store: each user's pinned and recent options,
// kept apart per user and application and read by that user's session only; and the
// words administrators give options, which every session reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "security/audit.h"
#include "security/store.h"
#include "tests/security/support.h"

namespace {

using sec::Subject;
using Keys = std::vector<std::string>;

// `store` is the owner's; `client` a desktop's.
class PaletteData : public sectest::StoreTest {
 protected:
  // Sets up what both suites share. NOMINAS is added as a second application to show that data is
  // kept apart; CORVENA and the group OPER are used without being added, so they must exist before
  // this runs.
  void fill(sec::Store& owner, const sec::Actor& a) override {
    owner.add_application({"NOMINAS", ""}, a);
    owner.add_user({"ana", "OPER", "contrasena-ana", false, false}, a);
    owner.add_user({"beto", "OPER", "contrasena-beto", false, false}, a);
    // Opened but not signed in: a test that acts as a user signs in first, and the alias test
    // relies on the session starting with no user.
    client = open_client();
  }
  std::unique_ptr<sec::Store> client;
};

TEST_P(PaletteData, RecentsAreTheLatestThirtyEachOnceLatestFirst) {
  // Four notes name three options, because "pelun:brwans" is "Pelun:BrwANS" again. The repeat
  // moves that option ahead of Brask:BrwOFI instead of adding an entry, and keys come back in
  // upper case whatever spelling was noted.
  for (const char* key : {"Pelun:BrwANS", "Brask:BrwOFI", "pelun:brwans", "Fesh:SlcEMP"})
    store->note_recent_option("ana", "CORVENA", key);
  EXPECT_EQ(store->option_marks("ana", "CORVENA").recents,
            (Keys{"FESH:SLCEMP", "PELUN:BRWANS", "BRASK:BRWOFI"}));
  // Forty new options on top of the three above: P39 down to P10 are the thirty kept, so P0 to P9
  // and the earlier three drop out.
  for (int i = 0; i < 40; ++i)
    store->note_recent_option("ana", "CORVENA", "Mod:P" + std::to_string(i));
  const Keys recents = store->option_marks("ana", "CORVENA").recents;
  // Asserted, not just expected, because front() and back() on an empty vector are undefined.
  ASSERT_EQ(recents.size(), sec::kRecentOptions);
  EXPECT_EQ(recents.front(), "MOD:P39");
  EXPECT_EQ(recents.back(), "MOD:P10");
  // Another user's and another application's are their own.
  EXPECT_TRUE(store->option_marks("beto", "CORVENA").recents.empty());
  EXPECT_TRUE(store->option_marks("ana", "NOMINAS").recents.empty());
}

TEST_P(PaletteData, PinnedStayInTheOrderPinnedUntilUnpinned) {
  // Pins keep the order of their first pinning, so pinning one again moves nothing, whereas noting
  // a recent option again brings it to the front.
  store->set_favourite_option("ana", "CORVENA", "Brask:BrwOFN", true);
  store->set_favourite_option("ana", "CORVENA", "Pelun:BrwANS", true);
  store->set_favourite_option("ana", "CORVENA", "Brask:BrwOFN", true);  // already: stays first
  // One option can carry both marks. They are independent: noting it leaves its place among the
  // pinned alone, and unpinning it below leaves it among the recents.
  store->note_recent_option("ana", "CORVENA", "Brask:BrwOFN");
  EXPECT_EQ(store->option_marks("ana", "CORVENA"),
            (sec::OptionMarks{{"BRASK:BRWOFN", "PELUN:BRWANS"}, {"BRASK:BRWOFN"}}));
  store->set_favourite_option("ana", "CORVENA", "brask:brwofn", false);
  store->set_favourite_option("ana", "CORVENA", "Pelun:BrwANS", false);
  // Unpinning what was never pinned is no fault and leaves no mark behind, as the comparison below
  // shows.
  store->set_favourite_option("ana", "CORVENA", "Hiln:BrwTHY", false);  // never pinned
  // Unpinned, a recent one is still recent.
  EXPECT_EQ(store->option_marks("ana", "CORVENA"), (sec::OptionMarks{{}, {"BRASK:BRWOFN"}}));
  // Pushed out of the recents by thirty others, nothing of it is left.
  for (int i = 0; i < 30; ++i)
    store->note_recent_option("ana", "CORVENA", "Mod:P" + std::to_string(i));
  const Keys recents = store->option_marks("ana", "CORVENA").recents;
  EXPECT_EQ(std::count(recents.begin(), recents.end(), "BRASK:BRWOFN"), 0);
}

TEST_P(PaletteData, MarksAreTheUsersOwnAndCheckedOnTheWayIn) {
  // The session's user decides what the calls below may touch, so without this sign-in they would
  // prove nothing about ana's own marks.
  ASSERT_EQ(client->sign_in("ana", "contrasena-ana", "CORVENA", {}).outcome,
            sec::SignInOutcome::SignedIn);
  client->set_favourite_option("ana", "CORVENA", "Pelun:BrwANS", true);
  // The user's name is matched caselessly too: "ANA" is the signed-in ana, and the mark shows up
  // under "ana".
  client->note_recent_option("ANA", "CORVENA", "Brask:BrwOFI");
  EXPECT_EQ(client->option_marks("ana", "CORVENA"),
            (sec::OptionMarks{{"PELUN:BRWANS"}, {"BRASK:BRWOFI"}}));
  EXPECT_EQ(fault_of([&] { client->option_marks("beto", "CORVENA"); }), sec::Fault::NotPermitted);
  EXPECT_EQ(fault_of([&] { client->note_recent_option("beto", "CORVENA", "Pelun:BrwANS"); }),
            sec::Fault::NotPermitted);
  EXPECT_EQ(fault_of([&] { client->note_recent_option("ana", "NOSUCH", "Pelun:BrwANS"); }),
            sec::Fault::NotFound);
  // An option's key may be neither empty nor hold a line break; both are BadInput, even for the
  // user's own marks.
  EXPECT_EQ(fault_of([&] { client->set_favourite_option("ana", "CORVENA", "", true); }),
            sec::Fault::BadInput);
  EXPECT_EQ(fault_of([&] { client->set_favourite_option("ana", "CORVENA", "a\nb", true); }),
            sec::Fault::BadInput);
  // Through the owner's store, a name that is no user's reads as empty marks, not as a fault.
  EXPECT_TRUE(store->option_marks("nobody", "CORVENA").favourites.empty());
}

TEST_P(PaletteData, AliasesAreGivenByAdministratorsAndReadByEverySession) {
  const sec::Actor a = sectest::tester();
  store->set_option_alias({"CORVENA", "Pelun:BrwANS", "nómina salarios"}, a);
  store->set_option_alias({"corvena", "Brask:BrwOFI", "puestos"}, a);
  // The same option in another spelling replaces the first alias, and the list then shows the
  // newer spelling, "pelun:brwans". Unlike the marks, aliases keep the procedure as typed, while
  // "corvena" above comes back as "CORVENA".
  store->set_option_alias({"CORVENA", "pelun:brwans", "nómina sueldos"}, a);  // replaces
  store->set_option_alias({"NOMINAS", "Pelun:BrwANS", "otra"}, a);
  EXPECT_EQ(store->list_option_aliases("CORVENA"),
            (std::vector<sec::OptionAlias>{{"CORVENA", "Brask:BrwOFI", "puestos"},
                                           {"CORVENA", "pelun:brwans", "nómina sueldos"}}));
  // With no application given, the aliases of all are listed: two of CORVENA and one of NOMINAS.
  EXPECT_EQ(store->list_option_aliases().size(), 3u);
  // The result tells whether there was an alias to remove, so the second call returns false
  // without a fault.
  EXPECT_TRUE(store->remove_option_alias("CORVENA", "BRASK:BRWOFI", a));
  EXPECT_FALSE(store->remove_option_alias("CORVENA", "BRASK:BRWOFI", a));
  EXPECT_EQ(fault_of([&] {
              store->set_option_alias({"NOSUCH", "Pelun:BrwANS", "x"}, a);
            }),
            sec::Fault::NotFound);
  EXPECT_EQ(fault_of([&] {
              store->set_option_alias({"CORVENA", "Pelun:BrwANS", ""}, a);
            }),
            sec::Fault::BadInput);
  const auto audited = store->query_audit({"", sec::audit::kAliasSet, "", 0});
  // Four sets succeeded, the replacement included; the two refused ones and the removal add
  // nothing under this action.
  ASSERT_EQ(audited.size(), 4u);
  EXPECT_EQ(audited.back().procedure, "Pelun:BrwANS");

  // A user's session reads them, and may not change them.
  EXPECT_EQ(fault_of([&] { client->list_option_aliases("CORVENA"); }), sec::Fault::NotPermitted);
  client->sign_in("ana", "contrasena-ana", "CORVENA", {});
  // One is left: Brask:BrwOFI was removed above, and the alias of NOMINAS is not CORVENA's.
  EXPECT_EQ(client->list_option_aliases("CORVENA").size(), 1u);
  // The actor passed is the very one the owner's calls used; it is the session that is refused,
  // whatever actor it names.
  EXPECT_EQ(fault_of([&] {
              client->set_option_alias({"CORVENA", "Fesh:SlcEMP", "gente"}, a);
            }),
            sec::Fault::NotPermitted);
  EXPECT_EQ(fault_of([&] { client->remove_option_alias("CORVENA", "Pelun:BrwANS", a); }),
            sec::Fault::NotPermitted);
}

ORDAV_BOTH_BACKENDS(PaletteData);

}  // namespace

namespace {

// Takes PaletteData's users and client under a suite name of its own, which is why it needs its
// own instantiation at the end.
class RefusedOptions : public PaletteData {};

// Whether refused options show is the application's setting, off until an
// administrator turns it on; a request names the rule the store itself finds.
TEST_P(RefusedOptions, AreShownWhereAllowedAndRequestedWithTheDecidingRule) {
  const sec::Actor a = sectest::tester();
  // Together these give ana both cases: the prefix allows Hiln:BrwTHY, while the deny that names
  // Hiln:GenAyuda decides for that one despite the prefix.
  store->set_rule({"CORVENA", Subject::group("OPER"), "Hiln:*", sec::Effect::Allow, {}}, a);
  store->set_rule({"CORVENA", Subject::group("OPER"), "Hiln:GenAyuda", sec::Effect::Deny, {}}, a);
  EXPECT_FALSE(store->shows_refused("CORVENA"));
  store->set_show_refused("CORVENA", true, a);
  EXPECT_TRUE(store->shows_refused("corvena"));
  EXPECT_FALSE(store->shows_refused("NOMINAS"));

  ASSERT_EQ(client->sign_in("ana", "contrasena-ana", "CORVENA", {}).outcome,
            sec::SignInOutcome::SignedIn);
  // A user's session may read the setting but not change it.
  EXPECT_TRUE(client->shows_refused("CORVENA"));
  EXPECT_EQ(fault_of([&] { client->set_show_refused("CORVENA", false, a); }),
            sec::Fault::NotPermitted);
  // The caller passes no rule: the store works out which one refuses ana and returns it in the
  // request.
  const sec::AccessRequest made =
      client->request_access("ana", "CORVENA", "Hiln:GenAyuda", {"ana", "desktop@pc1"});
  EXPECT_EQ(made.rule, "group:OPER deny Hiln:GenAyuda in CORVENA");
  // No rule matches this procedure, so its request is recorded below with "no rule".
  client->request_access("ana", "CORVENA", "Pelun:BrwLMT", {"ana", "desktop@pc1"});
  // What she may run already, and what is another's to ask, are not requests.
  EXPECT_EQ(fault_of([&] { client->request_access("ana", "CORVENA", "Hiln:BrwTHY", {}); }),
            sec::Fault::Conflict);
  EXPECT_EQ(fault_of([&] { client->request_access("beto", "CORVENA", "Hiln:GenAyuda", {}); }),
            sec::Fault::NotPermitted);
  EXPECT_EQ(fault_of([&] { client->list_access_requests(); }), sec::Fault::NotPermitted);

  const auto requests = store->list_access_requests("CORVENA");
  // The two refused requests left no entry. The size is asserted because the lines below index
  // into the list, oldest first.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].user, "ana");
  EXPECT_EQ(requests[0].procedure, "Hiln:GenAyuda");
  EXPECT_EQ(requests[1].rule, "no rule");
  EXPECT_TRUE(store->list_access_requests("NOMINAS").empty());
  const auto audited = store->query_audit({"ana", sec::audit::kAccessRequested, "", 0});
  ASSERT_EQ(audited.size(), 2u);
  // The expected origin depends on the back end, so the helper builds it from the one under test.
  EXPECT_EQ(audited[0].origin, sectest::client_origin(GetParam(), "desktop@pc1"));
  EXPECT_EQ(audited[0].detail, "refused by group:OPER deny Hiln:GenAyuda in CORVENA");
}

ORDAV_BOTH_BACKENDS(RefusedOptions);

}  // namespace
