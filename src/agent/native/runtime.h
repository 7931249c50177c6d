#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/api.h"
#include "json/document.h"

namespace quorvel::agent::native {

// The runtime's line-mode requests as the driver sends them; tests pass a scripted runtime.
// On the connection thread.
class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual boost::asio::awaitable<core::RequestResult<json::Dynamic>> request(
      std::string_view method, const json::Dynamic& params) = 0;
};

// The runtime client process.
class ApiRuntime final : public Runtime {
 public:
  explicit ApiRuntime(core::api::Api api) : api_(std::move(api)) {}
  boost::asio::awaitable<core::RequestResult<json::Dynamic>> request(
      std::string_view method, const json::Dynamic& params) override {
    return api_.request(method, params);
  }

 private:
  core::api::Api api_;
};

}  // namespace quorvel::agent::native
