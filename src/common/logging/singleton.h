// One instance per class: the first construction makes the instance with its
// arguments; every later one returns it and ignores its arguments. A derived
// class names itself as T and so gets an instance of its own.
#pragma once

#include <memory>
#include <mutex>

namespace vdc::logging {

template <typename T>
class Singleton {
 public:
  template <typename... Args>
  static std::shared_ptr<T> instance(Args&&... args) {
    std::call_once(once_, [&] { instance_.reset(new T(std::forward<Args>(args)...)); });
    return instance_;
  }

 private:
  static inline std::once_flag once_;
  static inline std::shared_ptr<T> instance_;
};

}  // namespace vdc::logging
