// What a run that is not a person's does with the desktop once the panel has opened:
// the first-paint measure, a screenshot, the tour. And where the tour's pictures go
// when none was named.
#pragma once

#include <QString>
#include <QStringList>

#include "base/result.h"
#include "host/desktop/command_line.h"

namespace host {

class Desktop;

// Prints "painted" once the panel's tree has been painted with its rows, then ends
// the run.
void report_first_paint(Desktop& desktop);

// Once the panel has first opened, saves the screenshot and runs the tour that
// `command` asks for, then ends the run (status 1 if a step failed). What it wrote,
// and the step that failed if one did, are left in `outcome` for the run to report.
void capture_when_open(Desktop& desktop, const Command& command,
                       base::Partial<QStringList>& outcome);

// The folder a tour goes to when the user named none: out/tour in the current
// folder, or, where that cannot be written, a folder of the user's cache.
QString default_tour_folder();

}  // namespace host
