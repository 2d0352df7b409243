// A lazy stream: a C++20 coroutine that produces one item each time the
// consumer asks for the next. Nothing runs before the first pull, and the
// producer goes on only when the consumer advances, which is what lets the
// executor send each action before the producer makes the next one.
#pragma once

#include <coroutine>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

namespace vdc {

template <typename T>
class Generator {
 public:
  struct promise_type {
    std::optional<T> current;
    std::exception_ptr failure;

    Generator get_return_object() {
      return Generator(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    template <typename U>
    std::suspend_always yield_value(U&& value) {
      current.emplace(std::forward<U>(value));
      return {};
    }
    void return_void() noexcept {}
    void unhandled_exception() { failure = std::current_exception(); }
    // Generators are pulled, never awaited.
    template <typename U>
    std::suspend_never await_transform(U&&) = delete;
  };

  using Handle = std::coroutine_handle<promise_type>;

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = T&;

    iterator() = default;
    explicit iterator(Generator* owner) : owner_(owner) {}
    T& operator*() const { return *owner_->handle_.promise().current; }
    T* operator->() const { return &*owner_->handle_.promise().current; }
    iterator& operator++() {
      if (!owner_->advance()) owner_ = nullptr;
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return owner_ == nullptr; }

   private:
    Generator* owner_ = nullptr;
  };

  Generator() = default;
  explicit Generator(Handle handle) : handle_(handle) {}
  Generator(Generator&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Generator& operator=(Generator&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;
  ~Generator() { reset(); }

  /// Starts or resumes the producer; the first call starts it.
  iterator begin() {
    if (!advance()) return iterator();
    return iterator(this);
  }
  std::default_sentinel_t end() const noexcept { return {}; }

  /// Pulls the next item; empty when the stream is exhausted.
  std::optional<T> next() {
    if (!advance()) return std::nullopt;
    return std::move(*handle_.promise().current);
  }

  bool valid() const noexcept { return static_cast<bool>(handle_); }

 private:
  /// Resumes the producer; false when it has finished. Rethrows its failure.
  bool advance() {
    if (!handle_ || handle_.done()) return false;
    handle_.promise().current.reset();
    handle_.resume();
    if (handle_.promise().failure) {
      auto failure = std::exchange(handle_.promise().failure, nullptr);
      std::rethrow_exception(failure);
    }
    return !handle_.done();
  }
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }

  Handle handle_;
};

}  // namespace vdc
