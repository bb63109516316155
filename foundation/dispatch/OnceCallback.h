// A completion handed to an asynchronous operation: move-only, called at most
// once. Calling an empty or spent callback does nothing, which lets a
// cancelled operation drop its completion safely.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace vx {

template <typename Sig>
class OnceCallback;

template <typename R, typename... Args>
class OnceCallback<R(Args...)> {
 public:
  OnceCallback() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, OnceCallback>>>
  OnceCallback(F&& f) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_constructible_v<bool, const std::decay_t<F>&>) {
      if (!static_cast<bool>(f)) return;
    }
    auto holder = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
    fn_ = [holder](Args... args) -> R { return (*holder)(std::forward<Args>(args)...); };
  }
  OnceCallback(OnceCallback&&) noexcept = default;
  OnceCallback& operator=(OnceCallback&&) noexcept = default;
  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;

  explicit operator bool() const { return static_cast<bool>(fn_); }

  // Runs the callback and empties it.
  R operator()(Args... args) {
    auto fn = std::move(fn_);
    fn_ = nullptr;
    if constexpr (std::is_void_v<R>) {
      if (fn) fn(std::forward<Args>(args)...);
    } else {
      return fn ? fn(std::forward<Args>(args)...) : R{};
    }
  }

 private:
  // std::function needs a copyable target, so the callable sits behind a
  // shared holder; that keeps move-only lambdas legal.
  std::function<R(Args...)> fn_;
};

}  // namespace vx
