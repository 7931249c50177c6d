#pragma once

#include <cstdint>

#include <QString>

#include "icons/icon.h"
#include "ui/widgets/control.h"

namespace quorvel::widgets {

// A square icon button. Regular: 30 × 30; provider icons show the provider's mark at 16 px,
// every other icon is drawn 18 × 18 in `accent_text` when active, else `text_faint`. Small, the
// action button of messages and code fences: 24 × 24, a 14 × 14 icon in the muted text colour.
// Its accessible name is its label. Main thread only.
class IconButton final : public Control {
  Q_OBJECT
 public:
  enum class Size : std::uint8_t { Regular, Small };
  // The element id is "<name>-<number>".
  IconButton(const QString& name, quint64 number, icons::Icon icon, const QString& tooltip,
             QWidget* parent = nullptr);
  IconButton(const QString& id, icons::Icon icon, const QString& label, Size size,
             QWidget* parent = nullptr);

  void set_icon(icons::Icon icon);
  void set_active(bool active);
  bool active() const { return active_; }
  icons::Icon icon() const { return icon_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  icons::Icon icon_;
  Size size_ = Size::Regular;
  bool active_ = false;
};

// An icon and a label in a rounded 30 px high box, drawn in the accent when active: the page
// and mode buttons. Main thread only.
class LabelButton final : public Control {
  Q_OBJECT
 public:
  LabelButton(const QString& id, icons::Icon icon, const QString& label, const QString& tooltip,
              QWidget* parent = nullptr);
  void set_active(bool active);
  bool active() const { return active_; }
  icons::Icon icon() const { return icon_; }
  void set_text_size(int px);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  icons::Icon icon_;
  QString label_;
  int px_ = 13;
  bool active_ = false;
};

// A button with a text label: primary (accent fill), plain, or disabled. Main thread only.
class TextButton final : public Control {
  Q_OBJECT
 public:
  TextButton(const QString& id, const QString& label, QWidget* parent = nullptr);

  void set_label(const QString& label);
  void set_primary(bool primary);
  void set_button_enabled(bool enabled);
  const QString& label() const { return label_; }
  void set_text_size(float px);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // The width the button takes for `label` in its font.
  int width_for(const QString& label) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  bool primary_ = false;
};

// An on/off switch: a 34 × 20 track with a 14 × 14 knob. Main thread only.
class Switch final : public Control {
  Q_OBJECT
 public:
  Switch(const QString& id, const QString& label, QWidget* parent = nullptr);

  void set_on(bool on);
  bool on() const { return on_; }
  QSize sizeHint() const override { return {40, 26}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_ = false;
};

// The fills of list rows: hovered, and showing keyboard focus (also the fill of an active icon
// button and a selected row).
theme::Color row_hover_fill(const theme::Palette& palette);
theme::Color row_focus_fill(const theme::Palette& palette);
// The fill of a labelled control (a footer mode, a card's button): the theme's button surface,
// a shade darker or lighter under the pointer, so that the theme's text reads on it.
theme::Color control_fill(const theme::Palette& palette, bool hovered);

}  // namespace quorvel::widgets
