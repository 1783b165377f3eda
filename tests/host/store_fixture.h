// Builds a real SQLite security store for a scenario from a small description
// (scenarios/NAME.store), one statement a line:
//
//   application CODE ["VERSION TEXT"]
//   group CODE [NAME]
//   user NAME GROUP|- PASSWORD [hidetree] [floating] [disabled]
//   allow SUBJECT APPLICATION|* PROCEDURE RIGHTS      (SUBJECT: user:NAME, group:CODE, everyone)
//   deny SUBJECT APPLICATION|* PROCEDURE
//   controls APPLICATION PROCEDURE defined|undefined
//   control APPLICATION PROCEDURE CONTROL GROUP NOEJEC VER   ("_" for a space)
//   show-refused APPLICATION   (the palette shows what the user may not run, and why)
//
// The passwords are test data; the host under test must never print them.
#pragma once

#include <string>

namespace host_test {

// Makes the store at `store_path` from the description in `description_path`;
// throws std::runtime_error naming the line for a line it does not understand.
void build_store(const std::string& description_path, const std::string& store_path);

}  // namespace host_test
