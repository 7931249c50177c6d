#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "text_field/text_field.h"
#include "ui/chat/state.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorvel::text_field {
class FieldWidget;
}
namespace quorvel::widgets {
class IconButton;
class TextButton;
}  // namespace quorvel::widgets

namespace quorvel::chat_ui {

class Composer;
class HistoryView;
class ControlsCard;
class OptionCard;
class OutputBox;
class SkillMenuCard;
class StatusStrip;

// One chat shown as a column ("chat-view", chat id, holding "chat-column"): the history, the
// request card, the background activity, the working status strip and the composer or the
// retired banner, with the image preview and the open picker's list above them. It keeps no
// state of its own beyond its widgets: `sync` brings it in line with the state its owner
// computed, and an unchanged state costs one comparison. Main thread only.
class ColumnView final : public QWidget {
  Q_OBJECT
 public:
  ColumnView(ColumnHost& host, std::uint64_t chat, QWidget* parent);
  ~ColumnView() override;

  std::uint64_t chat() const { return chat_; }
  void sync(const ColumnState& state);
  const ColumnState& state() const { return state_; }

  text_field::FieldWidget* composer_field() const;
  StatusStrip* strip() const { return strip_; }
  HistoryView* history() const { return history_; }
  // The card of the front request when it has questions.
  chat_view::QuestionCard* question_card() const { return question_; }
  // Syncs that found something to change, for tests and measurements.
  int applied() const { return applied_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync_rows(const ColumnState& state);
  void sync_welcome(const ColumnState& state);
  void sync_request(const ColumnState& state);
  void sync_activity(const ColumnState& state);
  void sync_banner(const ColumnState& state);
  void sync_preview(const ColumnState& state);
  void place_options();
  void place_skills();
  // Presses anywhere in the application are seen, so that one outside a list closes it.
  void watch_presses();

  ColumnHost& host_;
  std::uint64_t chat_;
  ColumnState state_;
  bool synced_ = false;
  int applied_ = 0;
  bool drag_over_ = false;

  QLabel* preparing_;
  QWidget* column_;
  HistoryView* history_;
  QWidget* welcome_;
  QLabel* greeting_;
  QLabel* status_dot_;
  QLabel* status_line_;
  QLabel* mark_tile_;
  std::vector<QWidget*> ideas_;

  chat_view::RequestCard* request_;
  chat_view::QuestionCard* question_;

  QWidget* activity_;
  QLabel* activity_summary_;
  widgets::TextButton* activity_controls_;
  OutputBox* activity_lines_;

  ControlsCard* controls_card_;
  ControlsCard* command_panel_;
  StatusStrip* strip_;

  QWidget* retired_;
  QWidget* retired_notices_;
  QLabel* banner_text_;
  widgets::TextButton* resume_;

  Composer* composer_;
  OptionCard* options_ = nullptr;
  SkillMenuCard* skills_ = nullptr;

  QWidget* preview_;
  QLabel* preview_image_;
};

}  // namespace quorvel::chat_ui
