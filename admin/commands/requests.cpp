// requests: what users asked for from Ir a…, where the store refused it them.
#include "admin/commands/commands.h"
#include "admin/table.h"

namespace admin::commands {

namespace {

struct RequestOptions {
  std::string application;
};

}  // namespace

// One command without subcommands, so its callback does the whole job: settle the application,
// fetch the requests, print the table.
void AddRequests(Commands& c) {
  auto o = c.options<RequestOptions>();
  CLI::App* requests = c.command(
      nullptr, "requests",
      "The access requests users made from Ir a…, oldest first, each with the rule that "
      "refused it",
      [o](Tool& t) {
        // With no application given, the lookup through t.application is skipped and an empty
        // filter goes to the store, which stands for all applications; a given one is resolved
        // before the query.
        const std::string app = o->application.empty() ? "" : t.application(o->application, true);
        Table table({"AT", "USER", "APPLICATION", "PROCEDURE", "REFUSED-BY"});
        for (const sec::AccessRequest& r : t.store().list_access_requests(app))
          table.add({r.at, r.user, r.application, r.procedure, r.rule});
        table.print(t.out());
      });
  c.application_option(requests, o->application, " (all when left out)");
}

}  // namespace admin::commands
