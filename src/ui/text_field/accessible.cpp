/*
 * Exposes a text field to assistive tools through Qt's accessibility interfaces. A factory,
 * registered once, wraps a field widget in an adapter that keeps no text or cursor of its own: it
 * reads the field on each call and changes it only by moving its cursor. Offsets are converted on
 * the way in and out, since the tools count UTF-16 units and the field does not.
 */
#include "ui/text_field/accessible.h"

#include <QAccessibleWidget>

#include "ui/text_field/field_widget.h"

namespace quorvel::text_field {

namespace {

QString qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Offsets here are UTF-16 units, as assistive tools count them.
class FieldAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit FieldAccessible(FieldWidget* widget)
      : QAccessibleWidget(widget, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters: with two base classes the text interface lies at another address than the
    // object's first base, and the caller gets only a void pointer.
    if (type == QAccessible::TextInterface)
      return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name)
      return qstring(field().accessible_label());
    if (t == QAccessible::Value)
      return qstring(field().text());
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.focusable = true;
    s.multiLine = field().multiline();
    return s;
  }

  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    const Range s = field().selection();
    // The field has one selection at most, so any other index, or a bare cursor, reports 0 to 0.
    if (index == 0 && s.start != s.end) {
      *start = static_cast<int>(field().to_utf16(s.start));
      *end = static_cast<int>(field().to_utf16(s.end));
    }
  }
  int selectionCount() const override {
    const Range s = field().selection();
    return s.start != s.end ? 1 : 0;
  }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  // Moving the cursor to where it already is, without extending, leaves no selection.
  void removeSelection(int) override { field().move_cursor(field().cursor(), false); }
  void setSelection(int, int start, int end) override {
    // The first move sets the fixed end and the second extends from it, so for 2 and 5 the cursor
    // ends up at 5. Negative offsets become 0 before the cast, which would otherwise turn them
    // into huge values.
    field().move_cursor(field().from_utf16(static_cast<std::size_t>(std::max(0, start))), false);
    field().move_cursor(field().from_utf16(static_cast<std::size_t>(std::max(0, end))), true);
  }
  int cursorPosition() const override {
    return static_cast<int>(field().to_utf16(field().cursor()));
  }
  void setCursorPosition(int position) override {
    field().move_cursor(field().from_utf16(static_cast<std::size_t>(std::max(0, position))), false);
  }
  QString text(int start, int end) const override {
    return qstring(field().text()).mid(start, end - start);
  }
  int characterCount() const override {
    // Converting the offset of the text's end gives its length in UTF-16 units: "é" is two bytes
    // but one unit.
    return static_cast<int>(field().to_utf16(field().text().size()));
  }
  QRect characterRect(int) const override {
    const QRect r = widget_()->cursor_rect().toRect();
    return QRect(widget_()->mapToGlobal(r.topLeft()), r.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return static_cast<int>(
        field().to_utf16(widget_()->mouse_index(widget_()->mapFromGlobal(point))));
  }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }

 private:
  FieldWidget* widget_() const { return static_cast<FieldWidget*>(widget()); }
  TextField& field() const { return widget_()->field(); }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
  if (auto* field = qobject_cast<FieldWidget*>(object))
    return new FieldAccessible(field);
  // A null result tells Qt that this factory does not handle the object.
  return nullptr;
}

}  // namespace

void install_accessibility() {
  // The static's initialiser runs once, so repeated calls register nothing more.
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    return true;
  }();
  (void)installed;
}

}  // namespace quorvel::text_field
