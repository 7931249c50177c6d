#pragma once

#include <cstdint>

#include <QWidget>

#include "theme/palette.h"
#include "ui/chat/state.h"

class QScrollArea;
class QVBoxLayout;
class QLabel;

namespace quorvel::chat_ui {

// The skill menu ("chat-skills", chat id) that opens above the composer while its text starts a
// skill command: the title "Fennow skills" and a list ("chat-skill-list", chat id) of at most
// 200 px that scrolls, one row ("chat-skill", skill index) per matching skill. A press on a row
// chooses that skill. Main thread only.
class SkillMenuCard final : public QWidget {
 public:
  SkillMenuCard(ColumnHost& host, std::uint64_t chat, QWidget* parent);
  void sync(const SkillMenu& menu, const theme::Palette& palette, int size);
  QScrollArea* list() const { return list_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColumnHost& host_;
  std::uint64_t chat_;
  SkillMenu menu_;
  bool built_ = false;
  theme::Palette palette_;
  int size_ = 0;
  QLabel* title_;
  QScrollArea* list_;
  QWidget* rows_;
  QVBoxLayout* rows_layout_;
};

}  // namespace quorvel::chat_ui
