// "Ir a…": a keyboard palette over the main window. A field and at most ten rows of
// the panel's options ranked by what is typed, each with its path in the tree and its
// shortcut; Up and Down move the active row, Enter starts it, Escape closes, and
// Ctrl+Shift+F pins the active row (or unpins it). With nothing typed, the pinned
// options come first, then the recent ones.
//
// The palette only chooses: what it starts goes through `on_accept`, which the desktop
// hands to the panel exactly as a double click on the row would go. Screen readers
// hear the field and the list by name, and the active row with its path.
#pragma once

#include <QAbstractListModel>
#include <QFrame>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "host/common/palette_catalogue.h"

namespace host {

// The rows the palette shows; a row's text is the option's, its tooltip and what a
// screen reader says of it add the path.
class PaletteRows final : public QAbstractListModel {
 public:
  static constexpr int PathRole = Qt::UserRole + 1;
  static constexpr int ShortcutRole = Qt::UserRole + 2;
  static constexpr int PinnedRole = Qt::UserRole + 3;
  static constexpr int RefusedRole = Qt::UserRole + 4;  // the reason; empty for a runnable one

  using QAbstractListModel::QAbstractListModel;
  // `pinned` says which of them the user pinned.
  void set_rows(std::vector<const PaletteEntry*> rows, std::vector<bool> pinned);
  const PaletteEntry* entry(int row) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<const PaletteEntry*> rows_;
  std::vector<bool> pinned_;
};

class Palette final : public QFrame {
 public:
  static constexpr int kRows = 10;
  static constexpr const char* kPinKey = "Ctrl+Shift+F";

  explicit Palette(QWidget* over);

  // Opens over the window's top edge with an empty field that has the focus; opened
  // again, it keeps what was typed and selects it.
  void open();
  // Closes and gives the focus back to where it was before.
  void close_palette();
  bool is_open() const { return isVisible(); }

  PaletteCatalogue& catalogue() { return catalogue_; }
  // The options the user may not run (each with its reason), where the application
  // lets the palette show them: the best match among them, when it matches as well as
  // the best the user may run, comes greyed at the end, and Enter on it asks for it.
  // Empty: none shown.
  PaletteCatalogue& refused() { return refused_; }
  // Ranks again for the field's text: after the catalogue changed.
  void refresh();
  // The option of the active row; null when there is none.
  const PaletteEntry* active() const;
  // Accepts the active row: closes, then hands it over. False when no row is active.
  bool accept();

  QLineEdit* field() const { return field_; }
  QListView* list() const { return list_; }
  const PaletteRows& rows() const { return rows_; }

  // Pins or unpins the active row; false when there is none.
  bool toggle_pin();
  bool is_pinned(const std::string& key) const;

  // Starts the option chosen.
  std::function<void(const PaletteEntry&)> on_accept;
  // The user's marks; asked at every ranking.
  std::function<PaletteMarks()> marks;
  // The user asked for a refused option ("Solicitar acceso").
  std::function<void(const PaletteEntry&)> on_request;
  // The user pinned (true) or unpinned an option.
  std::function<void(const PaletteEntry&, bool pinned)> on_pin;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  void move_active(int by);
  void announce();

  QLineEdit* field_;
  QListView* list_;
  PaletteRows rows_;
  PaletteCatalogue catalogue_;
  PaletteCatalogue refused_;
  std::vector<std::string> pinned_;  // upper-case keys, as of the last ranking
  QPointer<QWidget> before_;         // what had the focus when the palette opened
};

}  // namespace host
