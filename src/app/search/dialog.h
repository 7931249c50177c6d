#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "theme/palette.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorvel::text_field {
class FieldWidget;
}

namespace quorvel::app::search {

class Finder;
class Neighbours;
class ResultRow;
struct SearchItem;

// The search dialog over the window: the backdrop ("modal-backdrop") and, 90 points from the top,
// the panel ("search-dialog") with the query field, the result list ("search-results") and the
// footer line. A press on the backdrop outside the panel closes the dialog. Main thread only.
class SearchDialog final : public QWidget {
 public:
  SearchDialog(Finder& finder, Neighbours& neighbours, QWidget* layer);

  // Brings the dialog in line with the open search; the layer shows it only while it is open.
  void sync(const theme::Palette& palette);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place_panel();
  void sync_rows(const std::vector<SearchItem>& items, std::size_t selected, int size);

  Finder& finder_;
  Neighbours& neighbours_;
  theme::Palette palette_;
  QWidget* panel_ = nullptr;
  QWidget* query_row_ = nullptr;
  text_field::FieldWidget* field_ = nullptr;
  QScrollArea* results_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* list_layout_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* footer_ = nullptr;
  // The rows and section headings shown, reused from frame to frame.
  std::vector<ResultRow*> rows_;
  std::vector<QLabel*> headings_;
};

}  // namespace quorvel::app::search
