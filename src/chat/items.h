#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_records/item.h"

namespace quorvel::chat {

// A chat's items, which remember where they were last changed, so that what is worked out from
// them (the history's rows, the items' hashes) is worked out again only from there. Reading is
// free; everything that can change an item (a mutable reference, an iterator, an insertion)
// marks the first place it can reach. Main thread only.
class Items final {
 public:
  using value_type = agent::Item;
  using iterator = std::vector<agent::Item>::iterator;
  using const_iterator = std::vector<agent::Item>::const_iterator;

  Items() = default;
  explicit Items(std::vector<agent::Item> items) : items_(std::move(items)) {}
  Items(std::initializer_list<agent::Item> items) : items_(items) {}
  // A copy has a history of its own: what was seen of the original says nothing of it.
  Items(const Items& other) : items_(other.items_) {}
  Items(Items&& other) noexcept : items_(std::move(other.items_)) { other.renew(); }
  Items& operator=(const Items& other) {
    items_ = other.items_;
    renew();
    return *this;
  }
  Items& operator=(Items&& other) noexcept {
    items_ = std::move(other.items_);
    renew();
    other.renew();
    return *this;
  }
  Items& operator=(std::vector<agent::Item> items) {
    items_ = std::move(items);
    renew();
    return *this;
  }
  Items& operator=(std::initializer_list<agent::Item> items) {
    return *this = std::vector<agent::Item>(items);
  }
  ~Items() = default;

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const agent::Item& operator[](std::size_t i) const { return items_[i]; }
  const agent::Item& front() const { return items_.front(); }
  const agent::Item& back() const { return items_.back(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const_iterator cbegin() const { return items_.cbegin(); }
  const_iterator cend() const { return items_.cend(); }
  auto rbegin() const { return items_.rbegin(); }
  auto rend() const { return items_.rend(); }
  const agent::Item* data() const { return items_.data(); }
  const std::vector<agent::Item>& all() const { return items_; }
  // The index of the first item with this id.
  std::optional<std::size_t> find(std::string_view id) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (items_[i].id == id)
        return i;
    return std::nullopt;
  }
  operator std::span<const agent::Item>() const { return items_; }     // NOLINT
  operator const std::vector<agent::Item>&() const { return items_; }  // NOLINT
  bool operator==(const Items& other) const { return items_ == other.items_; }

  agent::Item& operator[](std::size_t i) {
    touch(i);
    return items_[i];
  }
  agent::Item& front() {
    touch(0);
    return items_.front();
  }
  agent::Item& back() {
    touch(items_.size() - 1);
    return items_.back();
  }
  iterator begin() {
    touch(0);
    return items_.begin();
  }
  iterator end() {
    touch(0);
    return items_.end();
  }
  void push_back(agent::Item item) {
    touch(items_.size());
    items_.push_back(std::move(item));
  }
  void pop_back() {
    touch(items_.size() - 1);
    items_.pop_back();
  }
  template <class... Args>
  iterator insert(const_iterator at, Args&&... args) {
    touch(static_cast<std::size_t>(at - items_.cbegin()));
    return items_.insert(at, std::forward<Args>(args)...);
  }
  iterator erase(const_iterator first, const_iterator last) {
    touch(static_cast<std::size_t>(first - items_.cbegin()));
    return items_.erase(first, last);
  }
  iterator erase(const_iterator at) { return erase(at, at + 1); }
  void clear() {
    touch(0);
    items_.clear();
  }
  void reserve(std::size_t count) { items_.reserve(count); }
  // The whole vector, for changes that can reach any item.
  std::vector<agent::Item>& edit() {
    touch(0);
    return items_;
  }

  // Counts changes, over all items of every chat, so that no two versions of different items
  // are alike; a reader keeps the version it has seen.
  std::uint64_t version() const { return version_; }
  // The first item that may have changed, come or gone after `seen`; `size()` when none did.
  std::size_t changed_since(std::uint64_t seen) const {
    if (seen < floor_)
      return 0;
    std::size_t first = items_.size();
    for (auto entry = log_.rbegin(); entry != log_.rend() && entry->first > seen; ++entry)
      first = std::min(first, entry->second);
    return std::min(first, items_.size());
  }

 private:
  static std::uint64_t next_version() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
  }
  // Everything may have changed.
  void renew() {
    version_ = floor_ = next_version();
    log_.clear();
  }
  void touch(std::size_t from) {
    version_ = next_version();
    // Deltas to one item in a row are one entry.
    if (!log_.empty() && log_.back().second == from) {
      log_.back().first = version_;
      return;
    }
    log_.emplace_back(version_, from);
    if (log_.size() > kLog) {
      floor_ = log_[kLog / 2 - 1].first;
      log_.erase(log_.begin(), log_.begin() + kLog / 2);
    }
  }

  static constexpr std::size_t kLog = 64;
  std::vector<agent::Item> items_;
  std::uint64_t version_ = next_version();
  // The first index each recent change reached, by version.
  std::vector<std::pair<std::uint64_t, std::size_t>> log_;
  // Changes up to this version are not in the log: a reader that saw less sees everything new.
  std::uint64_t floor_ = version_;
};

}  // namespace quorvel::chat
