// Turning an accepted tree row into a running procedure.
//
// The row is in the tree queue's record buffer. Salary-analysis rows start their
// procedure by name with the session's module code set first; help rows start theirs
// with the caller's name, or call the help generator directly; the administration
// tree is started once per process and afterwards brought forward with the show
// request. Nothing here reports to the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modules/rundel/rundel.h"
#include "ordav/state/tree_app_state.h"
#include "runtime/thread.h"

namespace Ordav {

void LaunchSelected(TreeAppState& st);
void LaunchAnalysis(TreeAppState& st);
void LaunchHelp(TreeAppState& st);
void LaunchAdmin(TreeAppState& st);

// STARTs `procedure` on the panel's stack, then lets the new thread, where it shares
// this thread's CPU, go first: the person waits for the started procedure's window,
// not for the tree's redraw after the start. Returns the thread's number, 0 when none
// was made. (StartOnce starts under the registry's lock and does not give way there.)
int32_t StartGivingWay(const rt::Procedure& procedure,
                       std::optional<std::string> parameter = std::nullopt);

// Starts `procedure` unless GLO:QVARIA records it running for the accepted row's
// text; then sends that thread the show request instead.
void StartOnce(TreeAppState& st, std::string_view procedure);

// The single-instance registry on GLO:QVARIA. Each takes the queue as the caller
// holds it locked, so a whole sequence runs without another thread in between.
void FindRegistered(TreeAppState& st, rt::Queue<GLO::QVARIA_REC>& q);
void RegisterStarted(TreeAppState& st, rt::Queue<GLO::QVARIA_REC>& q);
void PostShowRequest(rt::Queue<GLO::QVARIA_REC>& q);

// Hides the tree window and tells thread 1 which thread was started, when a start
// happened and the session asks for it.
void HideAndNotify(TreeAppState& st);
// Hides the tree window and sends thread 1 notification 2 with LOC:THREAD, always.
void HideAndTellThread1(TreeAppState& st);

// A procedure name as a window name: every ':' of the clipped text becomes '_'.
void UnderscoreColons(rt::FString<255>& text);

}  // namespace Ordav
