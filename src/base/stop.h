#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace quorvel {

// A request that work going on elsewhere end early. The asking side calls `request`; the working
// side checks `requested` or keeps a hook that is called when it comes. Any thread.
class Stop final {
 public:
  Stop() = default;
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  // Asks once; the hooks in place run on the asking thread before this returns.
  void request();
  bool requested() const;

  // Keeps a hook in place while it lives; going, it waits for the hook if that is running.
  class Hook final {
   public:
    Hook() = default;
    Hook(Hook&& other) noexcept;
    Hook& operator=(Hook&& other) noexcept;
    ~Hook();

   private:
    friend class Stop;
    Hook(const Stop* stop, std::uint64_t id) : stop_(stop), id_(id) {}
    void remove();
    const Stop* stop_ = nullptr;
    std::uint64_t id_ = 0;
  };
  // Calls `hook` when the stop is requested, or at once when it already was. The hook must not
  // touch this `Stop`.
  [[nodiscard]] Hook on_request(std::function<void()> hook) const;

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  mutable std::uint64_t next_id_ = 1;
  mutable std::map<std::uint64_t, std::function<void()>> hooks_;
};

}  // namespace quorvel
