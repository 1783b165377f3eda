// ordav-admin's command line: every command, its options and its help, and the one
// place that turns a failure into one line on standard error and a non-zero status.
#pragma once

namespace admin {

// Exit statuses: 0 done; 1 the store refused or failed (the reason is printed);
// 2 the command line was wrong.
int Run(int argc, char** argv);

}  // namespace admin
