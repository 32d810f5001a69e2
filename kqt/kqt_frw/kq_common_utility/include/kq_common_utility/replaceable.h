// A process-wide object behind a small interface that tests replace: the platform of a module,
// the runner of its child programs. The default is made on first use; installing an empty
// pointer brings the default back.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace tarnwick {

template <typename Interface>
class Replaceable {
 public:
  explicit Replaceable(std::function<std::shared_ptr<Interface>()> make_default)
      : make_default_(std::move(make_default)) {}

  std::shared_ptr<Interface> get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current_) current_ = make_default_();
    return current_;
  }

  void install(std::shared_ptr<Interface> replacement) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(replacement);
  }

 private:
  std::mutex mutex_;
  std::function<std::shared_ptr<Interface>()> make_default_;
  std::shared_ptr<Interface> current_;
};

}  // namespace tarnwick
