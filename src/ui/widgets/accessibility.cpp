/*
 * Lets a widget report a role and a checked state to assistive tools by storing both as dynamic
 * properties on it. `set_role` installs the factory on its first call; when Qt asks for a widget's
 * interface, the factory reads the role and builds an `Accessible`, which reads the checked state
 * afresh at each query.
 */
#include "ui/widgets/accessibility.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace quorvel::widgets {

namespace {

constexpr const char* kRole = "quorvel_accessible_role";
constexpr const char* kChecked = "quorvel_accessible_checked";

class Accessible final : public QAccessibleWidget {
 public:
  Accessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    QVariant checked = widget()->property(kChecked);
    // A property that was not set adds no checkable state, while a stored false means checkable
    // and off.
    if (checked.isValid()) {
      s.checkable = true;
      s.checked = checked.toBool();
    }
    return s;
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name)
      return widget()->accessibleName();
    // The accessible description doubles as the value.
    if (t == QAccessible::Value)
      return widget()->accessibleDescription();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget)
    return nullptr;
  QVariant role = widget->property(kRole);
  // Null leaves widgets without a role to Qt's other interfaces.
  if (!role.isValid())
    return nullptr;
  return new Accessible(widget, static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void set_role(QWidget* widget, QAccessible::Role role) {
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    return true;
  }();
  (void)installed;
  widget->setProperty(kRole, static_cast<int>(role));
}

void set_checked(QWidget* widget, bool checked) {
  widget->setProperty(kChecked, checked);
}

}  // namespace quorvel::widgets
