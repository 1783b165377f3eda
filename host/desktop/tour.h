// The tour: the panel driven through its widgets as a person would (open, expand,
// search, launch, the security question), with a picture of the main window saved
// after each step. It is what the host shows where there is no screen.
#pragma once

#include <QString>
#include <QStringList>

namespace host {

class Desktop;

// Runs the tour into `folder` (made if missing). Returns the files written; on a
// failure `error` says which step failed and why.
QStringList run_tour(Desktop& desktop, const QString& folder, QString& error);

// Saves the desktop's picture as a PNG; false when it cannot be written.
bool save_picture(Desktop& desktop, const QString& file);

}  // namespace host
