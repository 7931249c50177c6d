#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <QObject>
#include <QString>

namespace quorvel::markdown_view {

// The one "Copied" feedback of the application: the element id of the button whose copy is
// being acknowledged, for 1.5 s or until the next copy. Main thread only.
class Copied final : public QObject {
  Q_OBJECT
 public:
  static Copied& instance();

  const std::optional<QString>& id() const { return id_; }
  // Whether the feedback shows on the button `id`.
  bool is(const QString& id) const { return id_ && *id_ == id; }
  // Names `id` and clears it after the feedback time unless a newer copy renamed it. A second
  // copy under the same id is cleared by the first one's timer.
  void show(const QString& id);
  void clear();

  // How long feedback lasts; tests shorten it.
  void set_duration(std::chrono::milliseconds duration) { duration_ = duration; }
  std::chrono::milliseconds duration() const { return duration_; }

 signals:
  void changed();

 private:
  Copied() = default;
  std::optional<QString> id_;
  std::chrono::milliseconds duration_{1500};
};

// Puts `text` on the clipboard as plain text and shows "Copied" on the button `id`.
void copy(std::string_view text, const QString& id);
inline bool copied(const QString& id) {
  return Copied::instance().is(id);
}

}  // namespace quorvel::markdown_view
