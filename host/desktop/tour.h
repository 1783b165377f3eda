// The tour: the panel driven through its widgets as a person would (open, expand,
// search, launch, the security question), with a picture of the main window saved
// after each step. It is what the host shows where there is no screen.
#pragma once

#include <QString>
#include <QStringList>

#include "base/result.h"

namespace host {

class Desktop;

// Runs the tour into `folder` (made if missing): the files written, in order, and
// when a step failed, which one and why; the steps after it are not run.
base::Partial<QStringList> run_tour(Desktop& desktop, const QString& folder);

// Saves the desktop's picture as a PNG, whole or not at all.
base::Result<void> save_picture(Desktop& desktop, const QString& file);

}  // namespace host
