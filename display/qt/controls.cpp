#include "display/qt/controls.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionTabWidgetFrame>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableWidget>
#include <algorithm>

#include "display/qt/colours.h"
#include "display/qt/list_format.h"
#include "display/qt/text.h"
#include "display/qt/tree_list.h"
#include "display/qt/units.h"

namespace qtd {

namespace {

using Kind = rt::ControlKind;
using Input = rt::Input;

// Characters a text entry shows at the least, and rows a list shows.
constexpr int kEntryCharacters = 12;
constexpr int kListRows = 4;
constexpr int kListCharacters = 12;

// What a screen reader says a control of a kind is for, when its description says
// nothing more than its name.
QString usage_of(Kind kind, bool tree) {
  switch (kind) {
    case Kind::Button:
      return "Espacio lo pulsa";
    case Kind::List:
      return tree ? "Flechas para moverse, Derecha e Izquierda abren y cierran ramas, Intro abre "
                    "la opción"
                  : "Flechas para moverse, Intro abre la fila";
    case Kind::Sheet:
    case Kind::Tab:
      return "Pestaña";
    case Kind::Check:
      return "Espacio marca o desmarca";
    case Kind::Entry:
      return "Escriba el texto y pulse Intro";
    case Kind::DropList:
      return "Alt+Abajo abre la lista, Intro elige";
    case Kind::Prompt:
      return "Texto";
    case Kind::Password:
      return "Escriba la contraseña; no se muestra";
    case Kind::Table:
      return "Flechas para moverse por las celdas, F2 edita una celda editable, Intro abre la "
             "fila, Escape deshace la edición";
  }
  return {};
}

// What a control is, for a screen reader, when its window gives it no words.
QString kind_name(Kind kind) {
  switch (kind) {
    case Kind::Button:
      return "Botón";
    case Kind::List:
      return "Lista";
    case Kind::Sheet:
      return "Pestañas";
    case Kind::Tab:
      return "Pestaña";
    case Kind::Check:
      return "Casilla";
    case Kind::Entry:
      return "Campo de texto";
    case Kind::DropList:
      return "Lista desplegable";
    case Kind::Prompt:
      return "Texto";
    case Kind::Password:
      return "Contraseña";
    case Kind::Table:
      return "Tabla";
  }
  return "Control";
}

// Typed text for the runtime: UTF-8 for a text the store keeps (a name, a
// password), Latin-1 for the session's texts.
std::string typed_text(const rt::ControlDescription& d, const QString& text) {
  if (d.utf8 || d.kind == Kind::Password) return text.toUtf8().toStdString();
  return to_runtime(text);
}

class ButtonAdapter final : public ControlAdapter {
 public:
  ButtonAdapter(const rt::ControlDescription& d, ControlHost& host, QWidget* parent)
      : ControlAdapter(d) {
    auto* b = new QPushButton(from_runtime(d.text), parent);
    b->setAutoDefault(false);
    if (!d.icon.empty()) {
      const QIcon icon = host.artwork().icon(d.icon);
      if (!icon.isNull()) b->setIcon(icon);
    }
    const int32_t field = d.field;
    QObject::connect(b, &QPushButton::clicked, b, [&host, field] {
      if (!host.drawing()) host.send(rt::user_input(Input::Kind::Pressed, field));
    });
    adopt(b);
  }

 protected:
  void show_own(const rt::ControlState& s) override {
    auto* b = static_cast<QPushButton*>(widget_);
    const QString text = from_runtime(s.text);
    if (b->text() != text) b->setText(text);
  }
};

class ListAdapter final : public ControlAdapter {
 public:
  ListAdapter(const rt::ControlDescription& d, ControlHost& host, QWidget* parent)
      : ControlAdapter(d) {
    auto* l = new ListControl(parent);
    const auto columns = parse_list_format(d.format);
    QString tip = from_runtime(d.tip);
    for (const ListColumn& col : columns) {
      tree_ = tree_ || col.tree;
      if (tip.isEmpty()) tip = from_runtime(col.tip);
    }
    if (!columns.empty()) text_limit_ = picture_width(columns.front().picture);
    l->set_tip(tip);
    const int32_t field = d.field;
    l->on_select = [&host, field](int32_t row) {
      host.send(rt::user_input(Input::Kind::Select, field, row));
    };
    l->on_activate = [&host, field](int32_t row) {
      host.send(rt::user_input(Input::Kind::Activate, field, row));
    };
    l->on_node = [&host, field](int32_t row, bool open) {
      host.send(rt::user_input(open ? Input::Kind::NodeOpen : Input::Kind::NodeClose, field, row));
    };
    l->on_located = [&host](const QString& where) { host.locate(where); };
    if (!d.cursor.empty()) {
      if (auto cursor = host.artwork().cursor(d.cursor)) l->viewport()->setCursor(*cursor);
    }
    fix_colours(l, QPalette::Base, QPalette::Text, d.background);
    adopt(l);
  }

  QSize least_size() const override {
    const QFontMetrics m(widget_->font());
    const auto* l = static_cast<const ListControl*>(widget_);
    const int frame = l->frameWidth() * 2;
    return {
        m.averageCharWidth() * kListCharacters + frame + l->verticalScrollBar()->sizeHint().width(),
        (m.height() + 4) * kListRows + frame};
  }
  bool grows_across() const override { return true; }
  bool grows_down() const override { return true; }

 protected:
  void show_own(const rt::ControlState& s) override {
    static_cast<ListControl*>(widget_)->show_state(s, tree_, text_limit_);
  }

 private:
  bool tree_ = false;
  int text_limit_ = 0;
};

class SheetAdapter final : public ControlAdapter {
 public:
  SheetAdapter(const rt::ControlDescription& d, QWidget* parent) : ControlAdapter(d) {
    adopt(new SheetControl(parent));
  }
  bool grows_across() const override { return true; }
};

// A tab is a page of its sheet; it is shown and greyed through the sheet's tab bar.
class TabAdapter final : public ControlAdapter {
 public:
  TabAdapter(const rt::ControlDescription& d, QWidget* parent) : ControlAdapter(d) {
    adopt(new QWidget(parent));
  }

  void set_shown(bool shown, bool enabled) override {
    QTabWidget* tabs = sheet();
    if (tabs == nullptr) return;
    const int index = tabs->indexOf(widget_);
    if (index < 0) return;
    if (tabs->isTabVisible(index) != shown) tabs->setTabVisible(index, shown);
    if (tabs->isTabEnabled(index) != enabled) tabs->setTabEnabled(index, enabled);
  }

  // The page is in its sheet now: the tab itself gets the page's texts.
  void settled() override {
    QTabWidget* tabs = sheet();
    if (tabs == nullptr) return;
    const int index = tabs->indexOf(widget_);
    if (index < 0) return;
    if (!d_.tip.empty()) tabs->setTabToolTip(index, from_runtime(d_.tip));
    tabs->tabBar()->setAccessibleTabName(index, accessible_name());
    tabs->tabBar()->setAccessibleName(accessible_name());
    tabs->tabBar()->setAccessibleDescription(accessible_description());
  }

 private:
  QTabWidget* sheet() const {
    QWidget* stack = widget_->parentWidget();
    return qobject_cast<QTabWidget*>(stack != nullptr ? stack->parentWidget() : nullptr);
  }
};

class DropListAdapter final : public ControlAdapter {
 public:
  DropListAdapter(const rt::ControlDescription& d, ControlHost& host, QWidget* parent)
      : ControlAdapter(d) {
    auto* box = new QComboBox(parent);
    box->setMaxVisibleItems(d.drop > 0 ? d.drop : 10);
    // A list-style drop-down, so the number of rows shown holds in every style.
    box->setStyleSheet("QComboBox { combobox-popup: 0; }");
    // Its width is the window's to give, not its longest row's.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(6);
    // A row too long for the list is cut at its end, where a name's start stays
    // readable ("Módulo de Administ…"), not in its middle.
    box->view()->setTextElideMode(Qt::ElideRight);
    const auto columns = parse_list_format(d.format);
    if (!columns.empty()) text_limit_ = picture_width(columns.front().picture);
    const int32_t field = d.field;
    QObject::connect(box, &QComboBox::activated, box, [&host, field](int index) {
      if (!host.drawing() && index >= 0)
        host.send(rt::user_input(Input::Kind::Choose, field, index + 1));
    });
    // The closed box is drawn as a button, its list as a view: both take the field's colour.
    fix_colours(box, QPalette::Base, QPalette::Text, d.background);
    fix_colours(box, QPalette::Button, QPalette::ButtonText, d.background);
    adopt(box);
  }
  QSize least_size() const override { return widget_->minimumSizeHint(); }
  bool grows_across() const override { return true; }

 protected:
  void show_own(const rt::ControlState& s) override {
    auto* box = static_cast<QComboBox*>(widget_);
    QStringList texts;
    for (const rt::ListRow& r : s.rows) {
      QString t = from_runtime(r.text);
      if (text_limit_ > 0) t.truncate(text_limit_);
      texts.push_back(t);
    }
    bool same = box->count() == texts.size();
    for (int i = 0; same && i < texts.size(); ++i) same = box->itemText(i) == texts[i];
    if (!same) {
      box->clear();
      box->addItems(texts);
    }
    const int index = s.selected >= 1 && s.selected <= box->count() ? s.selected - 1 : -1;
    if (box->currentIndex() != index) box->setCurrentIndex(index);
  }

 private:
  int text_limit_ = 0;
};

class CheckAdapter final : public ControlAdapter {
 public:
  CheckAdapter(const rt::ControlDescription& d, ControlHost& host, QWidget* parent)
      : ControlAdapter(d) {
    auto* check = new QCheckBox(from_runtime(d.text), parent);
    const int32_t field = d.field;
    QObject::connect(check, &QCheckBox::clicked, check, [&host, field](bool on) {
      if (host.drawing()) return;
      Input ticked = rt::user_input(Input::Kind::Check, field);
      ticked.value = on ? 1 : 0;
      host.send(ticked);
    });
    adopt(check);
  }

 protected:
  void show_own(const rt::ControlState& s) override {
    static_cast<QCheckBox*>(widget_)->setChecked(s.value != 0);
  }
};

class EntryAdapter final : public ControlAdapter {
 public:
  EntryAdapter(const rt::ControlDescription& d, ControlHost& host, QWidget* parent)
      : ControlAdapter(d) {
    auto* entry = new QLineEdit(parent);
    const int width = picture_width(d.picture);
    entry->setMaxLength(width > 0 ? width : 32767);
    if (d.kind == Kind::Password) {
      entry->setEchoMode(QLineEdit::Password);
      // Nothing typed leaves by the clipboard or a drag either.
      entry->setContextMenuPolicy(Qt::NoContextMenu);
      entry->setDragEnabled(false);
    }
    const int32_t field = d.field;
    const rt::ControlDescription* desc = &d_;
    // The typed text goes to the runtime when it is confirmed or left, so a
    // redisplay while the user types does not take the typing back. A live entry
    // also sends each change as it happens; it stays "modified" until it is left,
    // so the redisplays its own changes cause never overwrite what is being typed.
    auto hand_over = [&host, entry, field, desc] {
      Input text = rt::user_input(Input::Kind::Text, field);
      text.text = typed_text(*desc, entry->text());
      host.send(text);
      entry->setModified(false);
    };
    if (d.live) {
      QObject::connect(entry, &QLineEdit::textEdited, entry, [&host, entry, field, desc] {
        if (host.drawing()) return;
        Input typed = rt::user_input(Input::Kind::Typed, field);
        typed.text = typed_text(*desc, entry->text());
        host.send(typed);
      });
    }
    QObject::connect(entry, &QLineEdit::returnPressed, entry, [&host, hand_over, field] {
      hand_over();
      host.send(rt::user_input(Input::Kind::Pressed, field));
    });
    QObject::connect(entry, &QLineEdit::editingFinished, entry, [entry, hand_over] {
      if (entry->isModified()) hand_over();
    });
    fix_colours(entry, QPalette::Base, QPalette::Text, d.background);
    adopt(entry);
  }

  QSize least_size() const override {
    // The entry's own hint is seventeen x's wide plus its frame; keep the frame.
    const QSize hint = widget_->sizeHint();
    const int x = QFontMetrics(widget_->font()).horizontalAdvance(QLatin1Char('x'));
    return {hint.width() - 17 * x + kEntryCharacters * x, hint.height()};
  }
  bool grows_across() const override { return true; }

 protected:
  void show_own(const rt::ControlState& s) override {
    auto* e = static_cast<QLineEdit*>(widget_);
    // What is being typed is the user's: a redisplay caused by an earlier key may
    // arrive while the next ones are typed. Once the user is elsewhere, the window's
    // value is what shows (the program may have cleared or changed it).
    const bool typing = e->isModified() && e->hasFocus();
    if (d_.kind == Kind::Password) {
      // The window holds the password and tells only its length: an empty one means
      // the program cleared the entry.
      if (s.value == 0 && !typing && !e->text().isEmpty()) {
        e->clear();
        e->setModified(false);
      }
      return;
    }
    const QString text = from_runtime(s.text);
    if (!typing && e->text() != text) {
      e->setText(text);
      e->setModified(false);
    }
  }
};

// A table: rows of cells in its columns (the description's, or those its source
// names, which may change while it is shown). Moving the current cell is reported, and
// so is a cell the user edited (the runtime decides whether it takes the text; the
// next snapshot shows the cell as it is). Enter or a double click on a cell that
// cannot be edited opens the row.
class TableControl final : public QTableWidget {
 public:
  using QTableWidget::QTableWidget;
  std::function<void(int32_t row)> on_activate;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && state() != QAbstractItemView::EditingState && currentRow() >= 0 && on_activate) {
      on_activate(currentRow() + 1);
      event->accept();
      return;
    }
    QTableWidget::keyPressEvent(event);
  }
};

// The editor of a cell whose column offers choices: a list to pick from (F2 or a
// letter opens it on the cell's own choice; the arrows move; Enter takes it, Escape
// leaves the cell as it was). Other cells are edited as text.
class ChoiceDelegate final : public QStyledItemDelegate {
 public:
  ChoiceDelegate(std::function<const rt::TableColumn*(int column)> column_at, QObject* parent)
      : QStyledItemDelegate(parent), column_at_(std::move(column_at)) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    const rt::TableColumn* column = column_at_(index.column());
    if (column == nullptr || column->choices.empty())
      return QStyledItemDelegate::createEditor(parent, option, index);
    auto* box = new QComboBox(parent);
    for (const std::string& choice : column->choices) box->addItem(from_runtime(choice));
    box->setAccessibleName(from_runtime(column->heading));
    box->setAccessibleDescription("Flechas para elegir, Intro lo toma, Escape lo deja como estaba");
    return box;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      box->setCurrentIndex(std::max(0, box->findText(index.data().toString())));
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      model->setData(index, box->currentText());
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  std::function<const rt::TableColumn*(int column)> column_at_;
};

class TableAdapter final : public ControlAdapter {
 public:
  TableAdapter(const rt::ControlDescription& d, ControlHost& host, QWidget* parent)
      : ControlAdapter(d), host_(host), columns_(d.columns) {
    auto* t = new TableControl(0, 0, parent);
    t->verticalHeader()->setVisible(false);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::DoubleClicked |
                       QAbstractItemView::AnyKeyPressed);
    t->setTabKeyNavigation(false);  // Tab leaves the table, as it leaves every other control
    t->setWordWrap(false);
    t->horizontalHeader()->setStretchLastSection(true);
    t->horizontalHeader()->setHighlightSections(false);
    t->setItemDelegate(new ChoiceDelegate(
        [this](int column) {
          return column >= 0 && static_cast<std::size_t>(column) < columns_.size()
                     ? &columns_[static_cast<std::size_t>(column)]
                     : nullptr;
        },
        t));
    set_headings(t);
    const int32_t field = d.field;
    QObject::connect(t, &QTableWidget::currentCellChanged, t,
                     [this, field](int row, int column, int, int) {
                       if (host_.drawing() || row < 0 || column < 0) return;
                       Input moved = rt::user_input(Input::Kind::SelectCell, field, row + 1);
                       moved.value = column + 1;
                       host_.send(moved);
                     });
    QObject::connect(t, &QTableWidget::itemChanged, t, [this, field](QTableWidgetItem* item) {
      if (host_.drawing() || item == nullptr) return;
      Input edited = rt::user_input(Input::Kind::EditCell, field, item->row() + 1);
      edited.value = item->column() + 1;
      edited.text = typed_text(d_, item->text());
      host_.send(edited);
    });
    QObject::connect(t, &QTableWidget::cellDoubleClicked, t, [this, field](int row, int column) {
      if (host_.drawing() || row < 0 || editable(column)) return;
      host_.send(rt::user_input(Input::Kind::Activate, field, row + 1));
    });
    t->on_activate = [this, field](int32_t row) {
      host_.send(rt::user_input(Input::Kind::Activate, field, row));
    };
    fix_colours(t, QPalette::Base, QPalette::Text, d.background);
    adopt(t);
  }

  QSize least_size() const override {
    const QFontMetrics m(widget_->font());
    const auto* t = static_cast<const QTableWidget*>(widget_);
    const int frame = t->frameWidth() * 2;
    return {m.averageCharWidth() * kListCharacters * 2 + frame,
            t->horizontalHeader()->sizeHint().height() + (m.height() + 6) * kListRows + frame};
  }
  bool grows_across() const override { return true; }
  bool grows_down() const override { return true; }

 protected:
  void show_own(const rt::ControlState& s) override {
    auto* t = static_cast<QTableWidget*>(widget_);
    if (const std::vector<rt::TableColumn>& shown = rt::columns_of(d_, s); shown != columns_) {
      // Other columns: the cells are made anew, with the new columns' editing.
      columns_ = shown;
      t->setRowCount(0);
      set_headings(t);
    }
    const int columns = t->columnCount();
    if (t->rowCount() != static_cast<int>(s.rows.size()))
      t->setRowCount(static_cast<int>(s.rows.size()));
    for (int r = 0; r < t->rowCount(); ++r) {
      const rt::ListRow& row = s.rows[static_cast<std::size_t>(r)];
      for (int c = 0; c < columns; ++c) {
        const QString text = static_cast<std::size_t>(c) < row.cells.size()
                                 ? from_runtime(row.cells[static_cast<std::size_t>(c)])
                                 : QString();
        QTableWidgetItem* item = t->item(r, c);
        if (item == nullptr) {
          item = new QTableWidgetItem(text);
          Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
          if (editable(c)) flags |= Qt::ItemIsEditable;
          item->setFlags(flags);
          t->setItem(r, c, item);
        } else if (item->text() != text) {
          item->setText(text);
        }
      }
    }
    if (s.selected >= 1 && s.selected <= t->rowCount()) {
      const int column = s.column >= 1 && s.column <= columns ? s.column - 1
                         : t->currentColumn() >= 0            ? t->currentColumn()
                                                              : 0;
      if (t->currentRow() != s.selected - 1 || t->currentColumn() != column)
        t->setCurrentCell(s.selected - 1, column);
    } else if (t->currentRow() >= 0) {
      t->setCurrentCell(-1, -1);
    }
  }

 private:
  void set_headings(QTableWidget* t) const {
    // A table of choices is a grid whose cells are what one works on: the current cell
    // is marked, not its row.
    const bool grid = std::any_of(columns_.begin(), columns_.end(),
                                  [](const rt::TableColumn& c) { return !c.choices.empty(); });
    t->setSelectionBehavior(grid ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows);
    t->setColumnCount(static_cast<int>(columns_.size()));
    QStringList headings;
    for (const rt::TableColumn& c : columns_) headings << from_runtime(c.heading);
    t->setHorizontalHeaderLabels(headings);
  }
  bool editable(int column) const {
    return column >= 0 && static_cast<std::size_t>(column) < columns_.size() &&
           columns_[static_cast<std::size_t>(column)].editable;
  }
  ControlHost& host_;
  std::vector<rt::TableColumn> columns_;  // those shown
};

class PromptAdapter final : public ControlAdapter {
 public:
  PromptAdapter(const rt::ControlDescription& d, QWidget* parent) : ControlAdapter(d) {
    adopt(new QLabel(from_runtime(d.text), parent));
  }

 protected:
  void show_own(const rt::ControlState& s) override {
    // A prompt bound to a value shows it, empty too; others show their caption.
    auto* label = static_cast<QLabel*>(widget_);
    const QString text = from_runtime(s.text);
    if (label->text() != text) label->setText(text);
  }
};

}  // namespace

QString plain_caption(const QString& caption) {
  QString out;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] != '&') {
      out += caption[i];
    } else if (i + 1 < caption.size()) {
      out += caption[++i];  // "&E" is E, "&&" is one '&'
    }
  }
  return out;
}

void ControlAdapter::show(const rt::ControlState& state) {
  set_shown(!state.hidden, !state.disabled);
  show_own(state);
}

void ControlAdapter::set_shown(bool shown, bool enabled) {
  if (widget_->isHidden() == shown) widget_->setVisible(shown);
  if (widget_->isEnabled() != enabled) widget_->setEnabled(enabled);
}

QSize ControlAdapter::least_size() const { return widget_->sizeHint(); }

QString ControlAdapter::accessible_name() const {
  for (const std::string* text : {&d_.text, &d_.msg, &d_.tip}) {
    QString t = plain_caption(from_runtime(rt::clip(*text))).trimmed();
    if (!t.isEmpty()) return t;
  }
  if (d_.kind == Kind::List) {
    for (const ListColumn& col : parse_list_format(d_.format)) {
      if (!col.tip.empty()) return from_runtime(col.tip);
    }
  }
  // A control's name ("?SHEET1") is the program's, not the person's: a screen reader
  // reads what the control is instead.
  return kind_name(d_.kind);
}

QString ControlAdapter::accessible_description() const {
  const QString name = accessible_name();
  for (const std::string* text : {&d_.tip, &d_.msg}) {
    QString t = from_runtime(rt::clip(*text)).trimmed();
    if (!t.isEmpty() && t != name) return t;
  }
  bool tree = false;
  if (d_.kind == Kind::List) {
    for (const ListColumn& col : parse_list_format(d_.format)) tree = tree || col.tree;
  }
  return usage_of(d_.kind, tree);
}

void ControlAdapter::adopt(QWidget* widget) {
  widget_ = widget;
  widget->setObjectName(from_runtime(d_.name));
  if (d_.font) widget->setFont(resolve_font(*d_.font));
  if (d_.kind != Kind::List && d_.kind != Kind::Tab && !d_.tip.empty())
    widget->setToolTip(from_runtime(d_.tip));
  if (!d_.msg.empty()) widget->setStatusTip(from_runtime(d_.msg));
  widget->setAccessibleName(accessible_name());
  widget->setAccessibleDescription(accessible_description());
}

QRect SheetControl::page_rect(const QSize& size) const {
  QStyleOptionTabWidgetFrame option;
  initStyleOption(&option);
  option.rect = QRect(QPoint(0, 0), size);
  return style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
}

std::unique_ptr<ControlAdapter> make_control(const rt::ControlDescription& d, ControlHost& host,
                                             QWidget* parent) {
  switch (d.kind) {
    case Kind::Button:
      return std::make_unique<ButtonAdapter>(d, host, parent);
    case Kind::List:
      return std::make_unique<ListAdapter>(d, host, parent);
    case Kind::Sheet:
      return std::make_unique<SheetAdapter>(d, parent);
    case Kind::Tab:
      return std::make_unique<TabAdapter>(d, parent);
    case Kind::DropList:
      return std::make_unique<DropListAdapter>(d, host, parent);
    case Kind::Check:
      return std::make_unique<CheckAdapter>(d, host, parent);
    case Kind::Entry:
    case Kind::Password:
      return std::make_unique<EntryAdapter>(d, host, parent);
    case Kind::Table:
      return std::make_unique<TableAdapter>(d, host, parent);
    case Kind::Prompt:
      return std::make_unique<PromptAdapter>(d, parent);
  }
  return std::make_unique<PromptAdapter>(d, parent);
}

}  // namespace qtd
