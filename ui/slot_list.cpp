#include "slot_list.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>

namespace quill::ui {
namespace {

// What assistive tools read of a slot. The name is the one the slot was given (or its
// label's); the value and the description are the entry in the box, empty for an empty
// slot. The rest is what any list-only combo box offers: its drop-down list as its one
// child, and an action that opens or closes that list besides the widget's own.
class SlotListAccessible final : public QAccessibleWidget {
 public:
  explicit SlotListAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value || kind == QAccessible::Description)
      return list()->currentText();
    return QAccessibleWidget::text(kind);
  }

  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child != nullptr && child->object() == list()->view() ? 0 : -1;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  // The widget's own actions (taking the focus) and the list's.
  QStringList actionNames() const override {
    return QAccessibleWidget::actionNames() << showMenuAction() << pressAction();
  }
  void doAction(const QString& action) override {
    if (action != showMenuAction() && action != pressAction())
      return QAccessibleWidget::doAction(action);
    if (list()->view()->isVisible())
      list()->hidePopup();
    else
      list()->showPopup();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QComboBox* list() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* slotListAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String(SlotList::staticMetaObject.className())) return nullptr;
  return new SlotListAccessible(static_cast<SlotList*>(object));
}

}  // namespace

SlotList::SlotList(QWidget* parent) : QComboBox(parent) {
  // Asked before the factories that know only the classes this one derives from.
  static const bool installed = (QAccessible::installFactory(slotListAccessible), true);
  Q_UNUSED(installed);
  // A picked or loaded entry changes what the slot describes; listeners that keep the
  // description, such as a screen reader's cache over AT-SPI, hear of it.
  connect(this, &QComboBox::currentIndexChanged, this, [this] {
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
  });
}

}  // namespace quill::ui
