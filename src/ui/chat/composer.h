#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include <QWidget>

#include "text_field/text_field.h"
#include "ui/chat/state.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace quorvel::text_field {
class FieldWidget;
}
namespace quorvel::widgets {
class Control;
class FitScroll;
class IconButton;
class TextButton;
}  // namespace quorvel::widgets

namespace quorvel::chat_ui {

// The composer notices, one row per notice, rebuilt only when the list changes.
class NoticeStack final : public QWidget {
 public:
  NoticeStack(ColumnHost& host, std::uint64_t chat, QWidget* parent);
  void sync(const std::vector<Notice>& notices, const theme::Palette& palette, int size);

 private:
  ColumnHost& host_;
  std::uint64_t chat_;
  std::vector<Notice> shown_;
  theme::Palette palette_;
  int size_ = 0;
  QVBoxLayout* layout_;
};

// A picker of the footer: its icon and, unless square, its value text.
class Picker final : public QWidget {
 public:
  Picker(QWidget* parent);
  void sync(const PickerButton& button, const theme::Palette& palette, int size);
  const PickerButton& button() const { return button_; }
  widgets::Control* control() const { return control_; }

 private:
  widgets::Control* control_;
  PickerButton button_;
};

// The open picker's option list ("agent-picker"), floating above its button: at most 358 px
// high, scrolling beyond.
class OptionCard final : public QWidget {
 public:
  OptionCard(ColumnHost& host, std::uint64_t chat, QWidget* parent);
  void sync(const OptionList& list, const theme::Palette& palette, int size);
  const OptionList& list() const { return list_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColumnHost& host_;
  std::uint64_t chat_;
  OptionList list_;
  bool built_ = false;
  theme::Palette palette_;
  widgets::FitScroll* list_view_;
};

// The composer section ("chat-composer", chat id): notices, the box with the prompt glyph, the
// draft images and the text field, and the footer of buttons, pickers, hint and gauge. Its key
// listener offers each key to the owner before the text field sees it. Main thread only.
class Composer final : public QWidget {
  Q_OBJECT
 public:
  Composer(ColumnHost& host, std::uint64_t chat, QWidget* parent);
  ~Composer() override;

  void sync(const ColumnState& state);
  text_field::FieldWidget* field() const { return field_; }
  // The picker button of a kind, for anchoring its list.
  QWidget* picker(std::uint8_t kind) const;
  QWidget* picker_row() const { return picker_row_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void sync_images(const ColumnState& state);
  // The field shows the chat's own composer once the chat has one.
  void show_model(const std::shared_ptr<text_field::TextField>& model);
  void sync_pickers(const ColumnState& state);

  ColumnHost& host_;
  std::uint64_t chat_;
  bool focused_ = false;
  theme::Palette palette_;
  QWidget* box_;
  NoticeStack* notices_;
  QLabel* glyph_;
  QWidget* images_;
  QHBoxLayout* images_layout_;
  std::vector<std::filesystem::path> shown_images_;
  QLabel* adding_;
  QVBoxLayout* field_column_;
  text_field::FieldWidget* field_;
  widgets::IconButton* attach_;
  widgets::IconButton* controls_;
  QWidget* picker_row_;
  QHBoxLayout* picker_layout_;
  std::vector<Picker*> pickers_;
  widgets::Control* fast_;
  QLabel* hint_;
  QWidget* gauge_;
  widgets::IconButton* dictate_;
  widgets::IconButton* send_;
  widgets::IconButton* stop_;
  friend class Gauge;
  friend class FastToggle;

 public:
  // What the custom painters read.
  std::optional<std::string> usage;
  double usage_fraction = 0;
  bool fast_on = false;
  bool fast_enabled = true;
};

}  // namespace quorvel::chat_ui
