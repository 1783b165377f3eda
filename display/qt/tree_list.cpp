/*
 * Shows a runtime list, flat or as a tree, in a Qt tree view. RowsModel turns the flat row
 * sequence with its levels into parents and children; ListControl applies each new state through
 * show_state() and reports what the user does through its callbacks. Rows are known by position,
 * counted from 1, with 0 for none or the invisible root. While show_state() runs, applying_ keeps
 * its own changes from being reported as user actions. Expanding, collapsing and selecting all
 * lead to update_mark(), which finds the visible row standing for a hidden selection.
 */
#include "display/qt/tree_list.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

#include "display/qt/colours.h"
#include "display/qt/text.h"
#include "runtime/tree_rows.h"

namespace qtd {

namespace {

// The size of a level is the row's depth and its sign says open or closed: 2 and -2 lie equally
// deep, the second one closed.
int32_t depth_of(const rt::ListRow& r) { return std::abs(r.level); }

// Leaves out the sign of the level, so a node that merely opened or closed does not rebuild the
// model.
bool same_shape(const rt::ListRow& a, const rt::ListRow& b) {
  return a.text == b.text && depth_of(a) == depth_of(b) && a.normal_fg == b.normal_fg &&
         a.normal_bg == b.normal_bg && a.selected_fg == b.selected_fg &&
         a.selected_bg == b.selected_bg && a.icon == b.icon;
}

}  // namespace

// Returns true when the model's structure was kept, false after a reset, which makes the view
// forget its selection and open nodes; show_state() sets both again afterwards.
bool RowsModel::set_rows(const rt::ListRows& rows, bool tree, int text_limit) {
  bool same = !children_.empty() && rows.size() == rows_.size() && text_limit == text_limit_ &&
              tree == tree_;
  // A redraw that changed no row hands over the very rows this model holds.
  if (same && rows.same_as(rows_)) return true;
  for (std::size_t i = 0; same && i < rows.size(); ++i) same = same_shape(rows[i], rows_[i]);
  if (same) {
    // The rows are taken over even so, because the signs of their levels may differ and
    // show_state() reads them.
    rows_ = rows;
    return true;
  }
  beginResetModel();
  rows_ = rows;
  text_limit_ = text_limit;
  tree_ = tree;
  const std::size_t n = rows_.size();
  // Slot 0 stands for the invisible root, which is why the tables have n + 1 entries.
  parent_.assign(n + 1, 0);
  place_.assign(n + 1, 0);
  children_.assign(n + 1, {});
  std::vector<int32_t> open_path;  // positions of the rows the current one may hang under
  for (std::size_t i = 1; i <= n; ++i) {
    const auto pos = static_cast<int32_t>(i);
    int32_t parent = 0;
    if (tree) {
      // Rows at this depth or deeper cannot be its parent and leave the path. Levels 1, -2, 3, 2
      // give parents 0, 1, 2, 1: the fourth row drops positions 3 and 2 and hangs under 1.
      const int32_t d = depth_of(rows_[i - 1]);
      while (!open_path.empty() && depth_of(row(open_path.back())) >= d) open_path.pop_back();
      parent = open_path.empty() ? 0 : open_path.back();
      open_path.push_back(pos);
    }
    parent_[i] = parent;
    place_[i] = static_cast<int32_t>(children_[static_cast<std::size_t>(parent)].size());
    children_[static_cast<std::size_t>(parent)].push_back(pos);
  }
  endResetModel();
  return false;
}

bool RowsModel::has_children(int32_t position) const {
  return position >= 1 && position <= count() &&
         !children_[static_cast<std::size_t>(position)].empty();
}

int32_t RowsModel::parent_of(int32_t position) const {
  return position >= 1 && position <= count() ? parent_[static_cast<std::size_t>(position)] : 0;
}

// The index carries the position as its internal id, so position_of() needs no lookup, and place_
// gives the row number Qt expects among siblings.
QModelIndex RowsModel::index_of(int32_t position) const {
  if (position < 1 || position > count()) return {};
  return createIndex(place_[static_cast<std::size_t>(position)], 0,
                     static_cast<quintptr>(position));
}

// An invalid index gives 0, the root's slot; index() and rowCount() rely on this for top-level
// rows.
int32_t RowsModel::position_of(const QModelIndex& index) const {
  return index.isValid() ? static_cast<int32_t>(index.internalId()) : 0;
}

QModelIndex RowsModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0 || children_.empty()) return {};
  const auto& list = children_[static_cast<std::size_t>(position_of(parent))];
  if (static_cast<std::size_t>(row) >= list.size()) return {};
  return createIndex(row, 0, static_cast<quintptr>(list[static_cast<std::size_t>(row)]));
}

// A top-level row has parent 0, for which index_of() returns the invalid index Qt expects.
QModelIndex RowsModel::parent(const QModelIndex& child) const {
  return index_of(parent_of(position_of(child)));
}

int RowsModel::rowCount(const QModelIndex& parent) const {
  if (children_.empty() || parent.column() > 0) return 0;
  return static_cast<int>(children_[static_cast<std::size_t>(position_of(parent))].size());
}

int RowsModel::columnCount(const QModelIndex&) const { return 1; }

QVariant RowsModel::data(const QModelIndex& index, int role) const {
  const int32_t pos = position_of(index);
  if (pos < 1 || pos > count()) return {};
  const rt::ListRow& r = row(pos);
  switch (role) {
    case Qt::DisplayRole: {
      QString text = from_runtime(r.text);
      // Cut after decoding, so the limit applies to the decoded text and not to its bytes.
      if (text_limit_ > 0) text.truncate(text_limit_);
      return text;
    }
    case Qt::ToolTipRole:
      return tip_.isEmpty() ? QVariant() : QVariant(tip_);
    case Qt::ForegroundRole:
      // -1 means the row sets no colour; an empty QVariant leaves the choice to the view.
      return r.normal_fg == -1 ? QVariant() : QVariant(runtime_colour(r.normal_fg));
    case Qt::BackgroundRole:
      return r.normal_bg == -1 ? QVariant() : QVariant(runtime_colour(r.normal_bg));
    case SelectedFg:
      return r.selected_fg == -1 ? QVariant() : QVariant(runtime_colour(r.selected_fg));
    case SelectedBg:
      return r.selected_bg == -1 ? QVariant() : QVariant(runtime_colour(r.selected_bg));
    case Position:
      return pos;
    default:
      return {};
  }
}

QVariant RowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (section != 0 || orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return tip_;
  return {};
}

void ListControl::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
  QStyleOptionViewItem o(option);
  const QVariant fg = index.data(RowsModel::SelectedFg);
  const QVariant bg = index.data(RowsModel::SelectedBg);
  // The row's selected colours whether or not the list has the focus.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    if (bg.isValid()) o.palette.setColor(group, QPalette::Highlight, bg.value<QColor>());
    if (fg.isValid()) o.palette.setColor(group, QPalette::HighlightedText, fg.value<QColor>());
  }
  QTreeView::drawRow(painter, o, index);
  if (mark_ != 0 && model_.position_of(index) == mark_) {
    painter->save();
    painter->setPen(bg.isValid() ? bg.value<QColor>() : option.palette.color(QPalette::Highlight));
    // One less each way, because a one-pixel drawRect() reaches one pixel past the rectangle's
    // width and height.
    painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    painter->restore();
  }
}

ListControl::ListControl(QWidget* parent) : QTreeView(parent) {
  setModel(&model_);
  setHeaderHidden(true);
  header()->setStretchLastSection(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A double click accepts the row, as in the application; nodes open with their box
  // or the keys.
  setExpandsOnDoubleClick(false);
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    update_mark();
    if (!applying_ && on_node) on_node(model_.position_of(index), true);
  });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    update_mark();
    if (!applying_ && on_node) on_node(model_.position_of(index), false);
  });
}

int32_t ListControl::selected() const { return model_.position_of(currentIndex()); }

int32_t ListControl::level_shown(int32_t position) const {
  // The level as the list shows it now: a node the user opened or closed counts as
  // such before the runtime has written the sign back.
  const int32_t depth = std::abs(model_.row(position).level);
  // A row without children counts as open, whatever its sign.
  if (!model_.has_children(position)) return depth;
  return isExpanded(model_.index_of(position)) ? depth : -depth;
}

bool ListControl::is_shown(int32_t position) const {
  if (position < 1 || position > model_.count()) return false;
  const std::vector<int32_t> shown = shown_rows();
  // The binary search needs the positions in rising order.
  return std::binary_search(shown.begin(), shown.end(), position);
}

std::vector<int32_t> ListControl::shown_rows() const {
  if (!rootIsDecorated()) {  // a flat list shows every row
    std::vector<int32_t> all(static_cast<std::size_t>(model_.count()));
    for (int32_t p = 1; p <= model_.count(); ++p) all[static_cast<std::size_t>(p - 1)] = p;
    return all;
  }
  return rt::shown_rows(model_.count(), [this](int32_t p) { return level_shown(p); });
}

// Climbs from the row itself to its nearest visible ancestor; 0 when the position is 0 or none is
// visible.
int32_t ListControl::nearest_shown(int32_t position) const {
  int32_t p = position;
  while (p != 0 && !is_shown(p)) p = model_.parent_of(p);
  return p;
}

QString ListControl::path_of(int32_t position) const {
  QStringList texts;
  for (int32_t p = position; p != 0; p = model_.parent_of(p))
    texts.prepend(model_.data(model_.index_of(p), Qt::DisplayRole).toString().trimmed());
  return texts.join(" > ");
}

// Example: row 3 is selected under 2, which lies under the closed node 1. The mark goes to 1 and
// on_located gets the path of row 3. Opening 1 with 2 still closed moves the mark to 2, and the
// path is not told again, since the located row is still 3.
void ListControl::update_mark() {
  const int32_t sel = selected();
  const int32_t mark = sel != 0 && !is_shown(sel) ? nearest_shown(sel) : 0;
  if (mark != mark_) {
    mark_ = mark;
    viewport()->update();
  }
  // Framing the branch shows where to look; the path says what is in there.
  const int32_t located = mark != 0 ? sel : 0;
  if (located == located_) return;
  located_ = located;
  if (on_located) on_located(located != 0 ? path_of(located) : QString());
}

void ListControl::show_state(const rt::ControlState& state, bool tree, int text_limit) {
  applying_ = true;
  setRootIsDecorated(tree);
  model_.set_rows(state.rows, tree, text_limit);
  if (tree) {
    // Nodes are opened and closed before anything is selected or scrolled, since is_shown() and
    // nearest_shown() read the view's current state.
    for (int32_t p = 1; p <= model_.count(); ++p) {
      if (!model_.has_children(p)) continue;
      const bool open = model_.row(p).level >= 0;
      const QModelIndex index = model_.index_of(p);
      if (isExpanded(index) != open) setExpanded(index, open);
    }
  }
  // Scrolling to a row inside a closed node would open its ancestors; the row is
  // selected where it lies and the list shows the nearest row that is visible.
  const bool scroll = hasAutoScroll();
  setAutoScroll(false);
  const int32_t sel = state.selected;
  if (sel >= 1 && sel <= model_.count()) {
    if (selected() != sel) setCurrentIndex(model_.index_of(sel));
  } else if (currentIndex().isValid()) {
    // 0 or a position past the end means no selection.
    setCurrentIndex({});
    clearSelection();
  }
  setAutoScroll(scroll);
  // The requested first row goes to the top if it is visible; otherwise the selected row, or the
  // node hiding it, is brought into view.
  if (state.first_shown >= 1 && is_shown(state.first_shown)) {
    scrollTo(model_.index_of(state.first_shown), QAbstractItemView::PositionAtTop);
  } else if (sel >= 1 && sel <= model_.count()) {
    if (const int32_t p = nearest_shown(sel); p != 0) scrollTo(model_.index_of(p));
  }
  update_mark();
  applying_ = false;
}

void ListControl::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeView::currentChanged(current, previous);
  update_mark();
  if (!applying_ && current.isValid() && on_select) on_select(model_.position_of(current));
}

void ListControl::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier) {
    if (currentIndex().isValid() && on_activate) on_activate(model_.position_of(currentIndex()));
    // Accepted even with no current row, so the key goes no further than the list.
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}

void ListControl::mouseDoubleClickEvent(QMouseEvent* event) {
  // Looked up before QTreeView handles the click, which may change what lies under the pointer.
  const QModelIndex index = indexAt(event->position().toPoint());
  QTreeView::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton && index.isValid() && on_activate)
    on_activate(model_.position_of(index));
}

}  // namespace qtd
