// explain: why a user may or may not run something.
#include "admin/explain.h"

#include "admin/commands/commands.h"

namespace admin::commands {

namespace {

// Only procedure may stay empty after a good parse without a further look-up; that emptiness
// selects the panel report.
struct ExplainOptions {
  std::string user;
  std::string procedure;
  std::string application;
};

void Explain(Tool& t, const ExplainOptions& o) {
  // Resolved for either report, since both take one application; "*" is refused. With
  // --application left out, this is where the sign-in takes place.
  const std::string application = t.application(o.application, false);
  if (o.procedure.empty())
    ExplainPanel(t.store(), o.user, application, t.out());
  else
    ExplainProcedure(t.store(), o.user, application, o.procedure, t.out());
}

}  // namespace

void AddExplain(Commands& c) {
  auto o = c.options<ExplainOptions>();
  // The null parent puts explain directly on the app, with no noun before it.
  CLI::App* explain = c.command(nullptr, "explain",
                                "Why a user may or may not run a procedure, or the user's whole "
                                "panel row by row",
                                [o](Tool& t) { Explain(t, *o); });
  explain->add_option("USER", o->user, "User name")->required();
  explain->add_option("PROCEDURE", o->procedure, "A procedure; leave out for the whole panel");
  c.application_option(explain, o->application, "");
}

}  // namespace admin::commands
