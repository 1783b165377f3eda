/*
 * Describes tab bars and work-area sub-windows to assistive technology through Qt's accessibility
 * framework. Once install_accessibility has registered the factory, Qt asks it for an interface
 * when a widget is queried, and it answers for these two classes and declines the rest. A tab
 * bar's interface creates its tabs' interfaces on demand and keeps their ids; each tab reads its
 * state live from the bar by index, so nothing needs updating when the bar changes.
 */
#include "display/qt/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTabBar>
#include <map>

namespace qtd {

namespace {

QString without_mnemonic(QString text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    // After a removal the loop still advances, so the character that slid into place is not
    // examined: "A && B" loses one "&" and becomes "A & B", while "&File" becomes "File".
    if (text[i] == '&') text.remove(i, 1);  // "&&" keeps one
  }
  return text;
}

// One tab of a bar: a page tab, selected when current, focused only when its bar has
// the keyboard too. Pressing it makes it current.
class TabAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  TabAccessible(QTabBar* bar, int index) : bar_(bar), index_(index) {}

  // The index is a position, not an identity: after tabs are moved or removed it describes
  // whatever tab now stands there, and is invalid once past the end. The QPointer turns null when
  // the bar is destroyed, so this test comes before any other use of the bar.
  bool isValid() const override { return bar_ != nullptr && index_ < bar_->count(); }
  // A tab is not a QObject of its own; it is reached only through its bar's interface.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return parent() != nullptr ? parent()->window() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(bar_.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    switch (t) {
      case QAccessible::Name: {
        const QString said = bar_->accessibleTabName(index_);
        // A name set for accessibility wins; otherwise the visible label serves, without its
        // shortcut marker.
        return said.isEmpty() ? without_mnemonic(bar_->tabText(index_)) : said;
      }
      case QAccessible::Description:
        return bar_->tabToolTip(index_);
      default:
        return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect at = bar_->tabRect(index_);
    // tabRect is relative to the bar, while accessibility rectangles are in screen coordinates.
    return {bar_->mapToGlobal(at.topLeft()), at.size()};
  }
  QAccessible::Role role() const override { return QAccessible::PageTab; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    s.selectable = true;
    s.focusable = bar_->focusPolicy() != Qt::NoFocus;
    s.selected = index_ == bar_->currentIndex();
    s.focused = s.selected && bar_->hasFocus();
    s.disabled = !bar_->isTabEnabled(index_);
    s.invisible = !bar_->isVisible() || !bar_->isTabVisible(index_);
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    // The cast matters: with two base classes the action part lies at its own address, and a plain
    // "this" turned into void* would point at the wrong one.
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction() && isValid() && bar_->isTabEnabled(index_))
      bar_->setCurrentIndex(index_);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<QTabBar> bar_;
  int index_;
};

// A tab bar: a page tab list whose children are its tabs.
class TabBarAccessible final : public QAccessibleWidget {
 public:
  explicit TabBarAccessible(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
  ~TabBarAccessible() override {
    // The tabs were registered with Qt's accessibility cache, which owns them, so they are
    // released by id and not with delete.
    for (const auto& [index, id] : tabs_) QAccessible::deleteAccessibleInterface(id);
  }
  TabBarAccessible(const TabBarAccessible&) = delete;
  TabBarAccessible& operator=(const TabBarAccessible&) = delete;

  int childCount() const override { return bar()->count(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= bar()->count()) return nullptr;
    // Repeated queries must give the same object for an index, since indexOfChild recognises a tab
    // by its pointer.
    if (const auto it = tabs_.find(index); it != tabs_.end())
      return QAccessible::accessibleInterface(it->second);
    auto* tab = new TabAccessible(bar(), index);
    tabs_[index] = QAccessible::registerAccessibleInterface(tab);
    return tab;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (const auto& [index, id] : tabs_) {
      // Finds only tabs already handed out by child; any other interface gives -1.
      if (QAccessible::accessibleInterface(id) == child) return index;
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < bar()->count(); ++i) {
      QAccessibleInterface* tab = child(i);
      if (tab != nullptr && tab->rect().contains(x, y)) return tab;
    }
    return nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    // An empty bar has current index -1, which child answers with null.
    return bar()->hasFocus() ? child(bar()->currentIndex()) : nullptr;
  }

 private:
  QTabBar* bar() const { return static_cast<QTabBar*>(widget()); }
  mutable std::map<int, QAccessible::Id> tabs_;
};

// A work-area sub-window: a window, named by its title, active while it is the area's
// current one; the focus is its controls', never its own.
class SubWindowAccessible final : public QAccessibleWidget {
 public:
  explicit SubWindowAccessible(QMdiSubWindow* sub) : QAccessibleWidget(sub, QAccessible::Window) {}

  QString text(QAccessible::Text t) const override {
    // The title stands in only when no accessible name was set; every other kind of text comes
    // from the base class.
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
      return without_mnemonic(widget()->windowTitle());
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    auto* sub = static_cast<QMdiSubWindow*>(widget());
    // A sub-window taken out of its area has no mdiArea and counts as inactive.
    s.active = sub->mdiArea() != nullptr && sub->mdiArea()->activeSubWindow() == sub;
    s.movable = !sub->isMaximized();
    s.sizeable = !sub->isMaximized();
    return s;
  }
};

// Qt calls this with the object's class name and then those of its base classes until a factory
// answers, so classes derived from QTabBar or QMdiSubWindow are served too. The name matched is
// therefore one the object really has, which makes the static_casts valid. Null lets Qt go on
// looking.
QAccessibleInterface* account_of(const QString& class_name, QObject* object) {
  if (object == nullptr || !object->isWidgetType()) return nullptr;
  if (class_name == QLatin1String("QTabBar"))
    return new TabBarAccessible(static_cast<QTabBar*>(object));
  if (class_name == QLatin1String("QMdiSubWindow"))
    return new SubWindowAccessible(static_cast<QMdiSubWindow*>(object));
  return nullptr;
}

}  // namespace

void install_accessibility() {
  // The static's initialiser runs once even with concurrent callers, so repeated calls do not
  // register the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(&account_of);
    return true;
  }();
  static_cast<void>(installed);
}

}  // namespace qtd
