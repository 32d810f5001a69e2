// A read of controller or host state that a decision uses: a value, or a failure with its cause.
// No default stands in for an answer that could not be read: the value of a failed read cannot be
// taken (value() ends the process with the cause, a fault of the caller, never of the controller),
// so each caller handles the failure before it reads the value.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace kqt {

// Why a read failed, in words that name the cause ("the controller answered busy", "no answer").
struct ReadFailure {
  std::string cause;
};

inline ReadFailure readFailed(std::string cause) { return ReadFailure{std::move(cause)}; }

template <class T>
class [[nodiscard]] Read {
 public:
  // A value read.
  Read(T value) : m_state(std::in_place_index<0>, std::move(value)) {}  // NOLINT: a read value
  // A read that failed.
  Read(ReadFailure failure) : m_state(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const noexcept { return m_state.index() == 0; }

  const T& value() const& {
    mustHold();
    return std::get<0>(m_state);
  }
  T& value() & {
    mustHold();
    return std::get<0>(m_state);
  }
  T value() && {
    mustHold();
    return std::move(std::get<0>(m_state));
  }

  // Why the read failed; empty for a value.
  const std::string& cause() const noexcept {
    static const std::string none;
    return ok() ? none : std::get<1>(m_state).cause;
  }
  // The failure, to pass on as another read's.
  ReadFailure failure() const { return ReadFailure{cause()}; }

 private:
  void mustHold() const {
    if (ok()) return;
    std::fprintf(stderr, "A failed read was used as a value: %s\n", cause().c_str());
    std::abort();
  }

  std::variant<T, ReadFailure> m_state;
};

}  // namespace kqt
