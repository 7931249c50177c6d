#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "markdown/lookup_panel.h"
#include "theme/palette.h"

namespace quorvel::markdown_view {

class BarButton;

// The bar that floats over a message while text in it is selected: Copy, Quote and Look Up, and
// under them the look-up panel when it belongs to the selection. Element id "selection-bar-<n>"
// with n the block that holds the selection's end; its parts are named after the message id c:
// "<c>-copy", "<c>-quote", "<c>-lookup", "<c>-lookup-result" ... Main thread only.
class SelectionBar final : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> copy;
    std::function<void()> quote;
    std::function<void()> look_up;
    std::function<void(const std::string& target)> open;  // a place row's file
  };

  SelectionBar(const QString& message_id, Actions actions, QWidget* parent = nullptr);

  // Shows the bar for block `block`, with the panel when given. Cheap when nothing changed.
  void sync(std::uint64_t block, const theme::Palette& palette, bool copied,
            const std::optional<markdown::LookupPanel>& panel);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild_panel(const std::optional<markdown::LookupPanel>& panel);

  QString id_;
  Actions actions_;
  theme::Palette palette_;
  BarButton* copy_ = nullptr;
  BarButton* quote_ = nullptr;
  BarButton* look_up_ = nullptr;
  QWidget* panel_ = nullptr;
  std::optional<markdown::LookupPanel> shown_panel_;
  bool has_shown_ = false;
};

}  // namespace quorvel::markdown_view
