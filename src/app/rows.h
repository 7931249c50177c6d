#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "app/command.h"
#include "icons/icon.h"
#include "ui/widgets/control.h"

class QLabel;
class QVBoxLayout;

namespace quorvel::app {

class Host;

// One item of the search dialog.
struct SearchItem {
  std::string label;
  std::string detail;
  Command command;
  std::string group;  // the kind label shown above the first item of a run
};

// One result row of the search dialog ("search-result-<index>"). Main thread only.
class SearchResultRow final : public widgets::Control {
  Q_OBJECT
 public:
  explicit SearchResultRow(QWidget* parent = nullptr);

  void sync(Host& host, std::size_t index, const SearchItem& item, bool selected,
            const theme::Palette& palette, float text_size);
  bool selected() const { return selected_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  QString detail_;
  bool selected_ = false;
};

// The search dialog's result list: a kind header wherever the kind changes, then each item's
// row. Rows are reused from one frame to the next. Main thread only.
class SearchResults final : public QWidget {
  Q_OBJECT
 public:
  explicit SearchResults(QWidget* parent = nullptr);

  void sync(Host& host, const std::vector<SearchItem>& items, std::optional<std::size_t> selected,
            const theme::Palette& palette, std::uint8_t font_size);

 private:
  QVBoxLayout* column_;
  std::vector<QLabel*> headers_;
  std::vector<SearchResultRow*> rows_;
};

}  // namespace quorvel::app
