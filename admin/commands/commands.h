// The nouns of ordav-admin, one file each. A new noun is a file here with its Add
// function, declared below and listed in kNouns; a new command of a noun is added
// in that noun's Add.
#pragma once

#include <array>

#include "admin/command.h"

namespace admin::commands {

void AddInit(Commands& commands);      // init.cpp
void AddRecover(Commands& commands);   // recover.cpp
void AddUsers(Commands& commands);     // users.cpp
void AddGroups(Commands& commands);    // groups.cpp
void AddApps(Commands& commands);      // apps.cpp
void AddRules(Commands& commands);     // rules.cpp: allow, deny, revoke, rules
void AddControl(Commands& commands);   // control.cpp
void AddExplain(Commands& commands);   // explain.cpp
void AddAudit(Commands& commands);     // audit.cpp
void AddTransfer(Commands& commands);  // transfer.cpp: export, import
void AddAliases(Commands& commands);   // aliases.cpp
void AddRequests(Commands& commands);  // requests.cpp
void AddStatus(Commands& commands);    // status.cpp

// In the order --help lists them.
inline constexpr std::array kNouns = {AddInit,     AddRecover, AddStatus,  AddUsers,   AddGroups,
                                      AddApps,     AddRules,   AddControl, AddExplain, AddAudit,
                                      AddTransfer, AddAliases, AddRequests};

}  // namespace admin::commands
