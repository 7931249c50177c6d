#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include "app/workbench/panel.h"

namespace quorvel::markdown_view {
class MessageView;
}
namespace quorvel::text_field {
class FieldWidget;
}
namespace quorvel::widgets {
class LabelButton;
class TextButton;
}  // namespace quorvel::widgets

namespace quorvel::app::workbench {

class DiffScrollbar;
class PaintedRows;

// The save-state label of an editor and its colour: the error, "Changed on disk", "Saving…" or
// "Saved".
struct EditorState {
  std::string label;
  theme::Color colour;
};
EditorState editor_state(const Editor& editor, const theme::Palette& palette);

// The header path of a document: relative to the project when inside it, its parts joined by
// "  ›  ".
std::string header_path(const std::filesystem::path& path,
                        const std::optional<std::filesystem::path>& project);

// The widest a rendered Markdown document reads.
inline constexpr int kMarkdownWidth = 860;

// The selected document in the work area ("document"): the header, the conflict notice and the
// body (the editor, rendered Markdown, a message, the code view or a diff). Main thread only.
class DocumentView final : public QWidget {
  Q_OBJECT
 public:
  DocumentView(PanelHost& host, QWidget* parent);
  void sync(const theme::Palette& palette);

 private:
  // Every body, one shown at a time.
  std::array<QWidget*, 6> bodies() const;
  void show_body(QWidget* body);
  void sync_diff(const Document& document, const theme::Palette& palette);
  void show_markdown(std::string_view text, const theme::Palette& palette);

  PanelHost& host_;
  QLabel* path_ = nullptr;
  QLabel* marker_ = nullptr;
  QLabel* save_state_ = nullptr;
  widgets::LabelButton* preview_ = nullptr;
  widgets::LabelButton* edit_ = nullptr;
  widgets::LabelButton* source_ = nullptr;
  widgets::LabelButton* inline_ = nullptr;
  widgets::LabelButton* split_ = nullptr;
  widgets::LabelButton* reveal_ = nullptr;
  QWidget* notice_ = nullptr;
  QLabel* notice_text_ = nullptr;
  widgets::TextButton* reload_ = nullptr;
  widgets::TextButton* keep_ = nullptr;
  QWidget* editor_box_ = nullptr;
  QPointer<text_field::FieldWidget> editor_;
  std::uint64_t editor_document_ = 0;
  QLabel* message_ = nullptr;
  QScrollArea* markdown_ = nullptr;
  markdown_view::MessageView* rendered_ = nullptr;
  PaintedRows* code_ = nullptr;
  PaintedRows* inline_rows_ = nullptr;
  QWidget* split_box_ = nullptr;
  PaintedRows* old_ = nullptr;
  PaintedRows* new_ = nullptr;
  DiffScrollbar* scrollbar_ = nullptr;
  ScrollHandle inline_scroll_ = std::make_shared<Scroll>();
};

}  // namespace quorvel::app::workbench
