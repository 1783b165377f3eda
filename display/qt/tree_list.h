// A list control: the rows of a runtime list, drawn flat or as a tree.
//
// The rows come from the window's snapshots; the list never keeps rows of its own
// beyond the latest snapshot's. In a tree, a row's depth is the absolute value of its
// level and its parent the nearest row before it of smaller depth; a node is open
// when its level is positive. Every snapshot sets every node as its sign says; a
// node the user opens or closes is reported (on_node) so the runtime writes the sign
// and the next snapshot keeps it. Rows are numbered from 1, as the queue numbers
// them, whether or not they are shown.
#pragma once

#include <QAbstractItemModel>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/window.h"

namespace qtd {

class RowsModel final : public QAbstractItemModel {
 public:
  enum Role { SelectedFg = Qt::UserRole + 1, SelectedBg, Position };

  // Replaces the rows. Returns true when only levels' signs (or nothing) changed, so
  // the tree's shape and texts are the same as before.
  bool set_rows(const rt::ListRows& rows, bool tree, int text_limit);
  void set_tip(const QString& tip) { tip_ = tip; }

  int32_t count() const { return static_cast<int32_t>(rows_.size()); }
  const rt::ListRow& row(int32_t position) const {
    return rows_[static_cast<std::size_t>(position - 1)];
  }
  bool has_children(int32_t position) const;
  int32_t parent_of(int32_t position) const;  // 0: a top row
  QModelIndex index_of(int32_t position) const;
  int32_t position_of(const QModelIndex& index) const;  // 0 for an invalid index

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The column's heading is its tip: a screen reader reads that, not a number.
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  rt::ListRows rows_;
  std::vector<int32_t> parent_;                 // by position; 0 none
  std::vector<int32_t> place_;                  // by position: row number under its parent
  std::vector<std::vector<int32_t>> children_;  // by position; [0]: the top rows
  bool tree_ = false;
  QString tip_;
  int text_limit_ = 0;
};

class ListControl final : public QTreeView {
 public:
  explicit ListControl(QWidget* parent = nullptr);

  // Shows the snapshot's rows, nodes, selection and first row shown. Reports nothing
  // of what it sets.
  void show_state(const rt::ControlState& state, bool tree, int text_limit);
  void set_tip(const QString& tip) { model_.set_tip(tip); }
  const RowsModel& rows() const { return model_; }
  int32_t selected() const;
  // Rows the list shows now (every ancestor open), in order.
  std::vector<int32_t> shown_rows() const;
  // The row framed for a selected row that is not shown; 0 when none is.
  int32_t marked() const { return mark_; }
  // Where row `position` lies: its ancestors' texts and its own, "Corvena > Registro".
  QString path_of(int32_t position) const;

  std::function<void(int32_t row)> on_select;    // the user moved the selection
  std::function<void(int32_t row)> on_activate;  // double click or Enter on a row
  std::function<void(int32_t row, bool open)> on_node;
  // The selected row went inside a closed node (its path) or came out again (empty).
  std::function<void(const QString& where)> on_located;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  // Each row in its own colours: the normal pair comes through the model, the
  // selected pair is set here for the whole row, its tree lines included.
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

 private:
  int32_t level_shown(int32_t position) const;
  bool is_shown(int32_t position) const;
  int32_t nearest_shown(int32_t position) const;  // the row itself or its nearest shown ancestor
  void update_mark();

  RowsModel model_;
  bool applying_ = false;
  // A selected row inside a closed node is not shown; its nearest shown ancestor is
  // framed in the selection colour instead, so the user sees where it lies.
  int32_t mark_ = 0;
  int32_t located_ = 0;  // the hidden selected row whose path was told last
};

}  // namespace qtd
