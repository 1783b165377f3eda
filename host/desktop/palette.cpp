/*
 * Ranks the options against the typed text and lets the keyboard or a click choose one, in a frame
 * laid over its parent window. An edit runs refresh(), which asks for the user's marks, ranks,
 * refills the row model, makes the first row active and fits the frame to the rows. The field
 * keeps the focus throughout, so an event filter on it turns keys into moves, pins and choices.
 * The list's current index is the one record of the active row. Choosing closes the palette first
 * and then calls the desktop's callback.
 */
#include "host/desktop/palette.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "display/qt/text.h"
#include "runtime/fixed_text.h"

namespace host {

namespace {

QString path_text(const PaletteEntry& e) {
  QStringList steps;
  for (const std::string& step : e.path) steps << qtd::from_runtime(step);
  return steps.join(QString::fromUtf8(kPathSeparator));
}

// A row in two lines: the option's text with its shortcut at the right, its path below
// in a smaller, lighter hand.
class RowPainter final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    const QString text = o.text;
    // The style draws only the background and selection; with the text left in, it would appear
    // twice, once from the style and once from the lines below.
    o.text.clear();
    const QWidget* widget = o.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &o, painter, widget);

    const bool selected = (o.state & QStyle::State_Selected) != 0;
    const QPalette::ColorGroup group =
        (o.state & QStyle::State_Enabled) != 0 ? QPalette::Normal : QPalette::Disabled;
    const QString refused = index.data(PaletteRows::RefusedRole).toString();
    QColor ink = o.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    // A refused option is greyed, and says why in place of its path.
    if (!refused.isEmpty() && !selected) ink = o.palette.color(QPalette::Disabled, QPalette::Text);
    QColor faint = ink;
    faint.setAlphaF(0.65F);
    const QRect at = o.rect.adjusted(8, 2, -8, -2);
    const int line = o.fontMetrics.height();
    painter->save();
    painter->setPen(ink);
    // For a refused option this role holds the offer to ask for access, so that offer takes the
    // shortcut's place at the right.
    const QString shortcut = index.data(PaletteRows::ShortcutRole).toString();
    const int shortcut_width =
        shortcut.isEmpty() ? 0 : o.fontMetrics.horizontalAdvance(shortcut) + 12;
    const QString shown =
        index.data(PaletteRows::PinnedRole).toBool() ? QString::fromUtf8("★ ") + text : text;
    const QRect first(at.left(), at.top(), at.width() - shortcut_width, line);
    painter->drawText(first, Qt::AlignLeft | Qt::AlignVCenter,
                      o.fontMetrics.elidedText(shown, Qt::ElideRight, first.width()));
    if (!shortcut.isEmpty()) {
      painter->setPen(faint);
      painter->drawText(QRect(at.right() - shortcut_width, at.top(), shortcut_width, line),
                        Qt::AlignRight | Qt::AlignVCenter, shortcut);
    }
    QFont small = o.font;
    small.setPointSizeF(small.pointSizeF() * 0.85);
    painter->setFont(small);
    painter->setPen(faint);
    const QFontMetrics small_metrics(small);
    const QRect second(at.left(), at.top() + line, at.width(), small_metrics.height());
    // A long path loses its beginning, since its last steps tell options apart; a long refusal
    // loses its end.
    painter->drawText(
        second, Qt::AlignLeft | Qt::AlignVCenter,
        small_metrics.elidedText(
            refused.isEmpty() ? index.data(PaletteRows::PathRole).toString() : refused,
            refused.isEmpty() ? Qt::ElideLeft : Qt::ElideRight, second.width()));
    painter->restore();
  }

  // Must agree with paint(): the same 0.85 font for the second line, and 6 pixels that cover its
  // 2-pixel margins above and below with 2 to spare. place() multiplies this height by the number
  // of rows.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.85);
    return {200, option.fontMetrics.height() + QFontMetrics(small).height() + 6};
  }
};

}  // namespace

// Keeps the pointers, not copies, so the entries must outlive their stay here. The reset makes the
// view forget its current row, and the caller has to choose one again. Padding `pinned` to the
// length of `rows` lets data() index it by any valid row.
void PaletteRows::set_rows(std::vector<const PaletteEntry*> rows, std::vector<bool> pinned) {
  beginResetModel();
  rows_ = std::move(rows);
  pinned_ = std::move(pinned);
  pinned_.resize(rows_.size(), false);
  endResetModel();
}

// Null for a row out of range, including the -1 of an invalid index; active() relies on that when
// no row is current.
const PaletteEntry* PaletteRows::entry(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)]
                                                          : nullptr;
}

// A flat list: only the invisible root has rows, and a row has none below it.
int PaletteRows::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PaletteRows::data(const QModelIndex& index, int role) const {
  const PaletteEntry* e = entry(index.row());
  if (e == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      return qtd::from_runtime(e->text);
    case PinnedRole:
      return static_cast<bool>(pinned_[static_cast<std::size_t>(index.row())]);
    case RefusedRole:
      return qtd::from_runtime(e->refused);
    case PathRole:
    case Qt::ToolTipRole:
      return path_text(*e);
    case ShortcutRole:
      return e->refused.empty() ? qtd::from_runtime(e->shortcut) : QString("Solicitar acceso");
    case Qt::AccessibleTextRole: {
      QString said = qtd::from_runtime(e->text) + ", " + path_text(*e);
      if (pinned_[static_cast<std::size_t>(index.row())]) said += ", fijada";
      // A refused row is read with its reason and what Enter does on it, in place of the pin mark
      // and shortcut.
      if (!e->refused.empty())
        return qtd::from_runtime(e->text) + ", " + path_text(*e) + ", " +
               QString::fromUtf8(e->refused.c_str()) + ". Intro: Solicitar acceso";
      if (!e->shortcut.empty()) said += ", " + qtd::from_runtime(e->shortcut);
      return said;
    }
    default:
      return {};
  }
}

Palette::Palette(QWidget* over) : QFrame(over), rows_(this) {
  setObjectName("palette");
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setAccessibleName("Ir a");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);
  field_ = new QLineEdit(this);
  field_->setObjectName("palette field");
  field_->setAccessibleName("Ir a");
  field_->setAccessibleDescription(
      QString("Escriba parte del nombre de una opción; %1 la fija").arg(kPinKey));
  field_->setPlaceholderText("Escriba el nombre de una opción");
  field_->setClearButtonEnabled(false);
  layout->addWidget(field_);
  list_ = new QListView(this);
  list_->setObjectName("palette list");
  list_->setAccessibleName("Opciones");
  list_->setModel(&rows_);
  list_->setItemDelegate(new RowPainter(list_));
  list_->setFocusPolicy(Qt::NoFocus);  // the field keeps the keyboard; the list follows it
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setUniformItemSizes(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // No scroll bar is needed, as place() makes the list tall enough for every row.
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(list_);
  hide();

  field_->installEventFilter(this);
  // textEdited comes from the user's typing only; code that sets the field's text must call
  // refresh() itself.
  connect(field_, &QLineEdit::textEdited, this, [this] { refresh(); });
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    // accept() takes the current row, so the clicked one has to become current first.
    list_->setCurrentIndex(index);
    accept();
  });
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Anywhere else taking the keyboard puts the palette away, as a menu goes.
    if (isVisible() && now != nullptr && now != field_ && !isAncestorOf(now)) {
      // Forgotten before closing, or close_palette() would pull the focus back from the widget the
      // user just went to. A null `now`, as when another application comes to the front, leaves
      // the palette open.
      before_ = nullptr;
      close_palette();
    }
  });
}

void Palette::open() {
  // Only a palette that was hidden records the focus; opened again while showing, it would
  // otherwise lose the widget to go back to.
  if (!isVisible()) {
    QWidget* focus = QApplication::focusWidget();
    before_ = focus != nullptr && !isAncestorOf(focus) ? focus : nullptr;
  }
  // Ranks and places while still hidden, so the frame appears at its final size. refresh()
  // announces nothing while hidden, hence the call at the end.
  refresh();
  show();
  raise();
  field_->selectAll();
  field_->setFocus(Qt::ShortcutFocusReason);
  announce();
}

void Palette::close_palette() {
  if (!isVisible()) return;
  hide();
  // The pointer is a QPointer, so a widget deleted while the palette was open reads as null here.
  if (before_ != nullptr) before_->setFocus(Qt::OtherFocusReason);
  before_ = nullptr;
}

void Palette::refresh() {
  const PaletteMarks now = marks ? marks() : PaletteMarks{};
  pinned_.clear();
  for (const std::string& key : now.favourites) pinned_.push_back(rt::upper(key));
  std::vector<const PaletteEntry*> shown;
  std::vector<bool> pinned;
  for (const PaletteRow& row :
       palette_rows(catalogue_, refused_, qtd::to_runtime(field_->text()), now, kRows)) {
    shown.push_back(row.entry);
    pinned.push_back(row.pinned);
  }
  rows_.set_rows(std::move(shown), std::move(pinned));
  // The first row becomes active after every ranking, so typing and then Enter starts the best
  // match.
  if (rows_.rowCount() > 0) list_->setCurrentIndex(rows_.index(0));
  place();
  if (isVisible()) announce();
}

bool Palette::is_pinned(const std::string& key) const { return marked(pinned_, key); }

bool Palette::toggle_pin() {
  const PaletteEntry* chosen = active();
  // A refused option cannot be pinned.
  if (chosen == nullptr || !chosen->refused.empty()) return false;
  const int at = list_->currentIndex().row();
  // A copy, because the callback and the new ranking may replace the entry `chosen` points to.
  const PaletteEntry entry = *chosen;
  const bool pin = !is_pinned(entry.key);
  // Runs before refresh(), which asks for the marks again: the receiver must have recorded the
  // change by then for the row to show it.
  if (on_pin) on_pin(entry, pin);
  refresh();
  // The same option stays the active row where it still shows.
  for (int i = 0; i < rows_.rowCount(); ++i) {
    if (rows_.entry(i)->key == entry.key) list_->setCurrentIndex(rows_.index(i));
  }
  if (!list_->currentIndex().isValid() && rows_.rowCount() > 0)
    list_->setCurrentIndex(rows_.index(std::min(at, rows_.rowCount() - 1)));
  // refresh() may have announced the first row; this tells the one that ended up active.
  announce();
  return true;
}

const PaletteEntry* Palette::active() const { return rows_.entry(list_->currentIndex().row()); }

bool Palette::accept() {
  const PaletteEntry* chosen = active();
  if (chosen == nullptr) return false;
  const PaletteEntry entry = *chosen;  // closing may rank again; the copy stays
  // The focus is back where it was before the callback runs, so a window the option opens can take
  // it without losing it again.
  close_palette();
  if (!entry.refused.empty()) {
    if (on_request) on_request(entry);
  } else if (on_accept) {
    on_accept(entry);
  }
  return true;
}

void Palette::place() {
  QWidget* over = parentWidget();
  if (over == nullptr) return;
  // Between 240 and 560 pixels, with 20 free at each side in between: a window 1000 wide gives 560
  // at x = 220, one 500 wide gives 460 at x = 20.
  const int width = std::min(560, std::max(240, over->width() - 40));
  // The hint is -1 when there are no rows; 36 then stands in.
  const int row_height = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : 36;
  const int rows = std::max(1, rows_.rowCount());
  list_->setFixedHeight(rows * row_height + 2 * list_->frameWidth());
  list_->setVisible(rows_.rowCount() > 0);
  // Comes after the list's height and visibility are set, since the layout works out the size hint
  // from them; with no rows the frame shrinks to the field.
  resize(width, sizeHint().height());
  // Just under the menu bar, centred, as such palettes stand.
  int top = 8;
  if (auto* main = qobject_cast<QMainWindow*>(over); main != nullptr && main->menuWidget())
    top += main->menuWidget()->height();
  move((over->width() - width) / 2, top);
}

void Palette::move_active(int by) {
  const int n = rows_.rowCount();
  if (n == 0) return;
  const int now = list_->currentIndex().isValid() ? list_->currentIndex().row() : 0;
  // Stops at the ends instead of going round. With 10 rows and row 7 active, Page Down gives 17,
  // held to 9, and Page Up gives -3, held to 0.
  const int next = std::clamp(now + by, 0, n - 1);
  list_->setCurrentIndex(rows_.index(next));
  announce();
}

// The field keeps the keyboard, so the active row is told to screen readers as the
// list's focused child and as the field's description.
void Palette::announce() {
  const QModelIndex current = list_->currentIndex();
  const QString said =
      current.isValid() ? current.data(Qt::AccessibleTextRole).toString() : "Ninguna opción";
  // Replaces the description set in the constructor, which lasts until the first announcement.
  field_->setAccessibleDescription(said);
  if (current.isValid() && QAccessible::isActive()) {
    QAccessibleEvent event(list_, QAccessible::Focus);
    event.setChild(current.row());
    QAccessible::updateAccessibility(&event);
  }
}

bool Palette::eventFilter(QObject* watched, QEvent* event) {
  // Sees the field's keys before the field does; returning true keeps a key from it.
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Escape:
        close_palette();
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // The key is consumed even when no row is active and nothing is accepted.
        accept();
        return true;
      case Qt::Key_Down:
        move_active(1);
        return true;
      case Qt::Key_Up:
        move_active(-1);
        return true;
      case Qt::Key_PageDown:
        move_active(kRows);
        return true;
      case Qt::Key_PageUp:
        move_active(-kRows);
        return true;
      case Qt::Key_F:
        // Exactly Ctrl and Shift, without Alt; any other F goes on to the field as usual.
        if ((key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) ==
            (Qt::ControlModifier | Qt::ShiftModifier)) {
          toggle_pin();
          return true;
        }
        break;
      default:
        break;
    }
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace host
