#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "theme/palette.h"

namespace quorvel::text_field {

// The spelling menu over a misspelled word: its guesses, "Ignore" and "Learn Spelling". Element
// id "spell-menu"; rows "spell-guess-<index>", "spell-ignore", "spell-learn". Main thread only.
class SpellMenuWidget final : public QWidget {
  Q_OBJECT
 public:
  explicit SpellMenuWidget(QWidget* parent);

  void set_palette(const theme::Palette& palette);
  void set_font_size(float px);
  void set_suggestions(const std::vector<std::string>& suggestions);

  std::function<void(std::size_t)> on_choose;
  std::function<void(bool learn)> on_dismiss;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void rebuild();

  theme::Palette palette_;
  float font_size_ = 13;
  std::vector<std::string> suggestions_;
  bool built_ = false;
};

}  // namespace quorvel::text_field
