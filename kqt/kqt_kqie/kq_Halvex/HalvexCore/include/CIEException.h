// Exception type that the engine's entry catches and logs.
#ifndef HALVEX_CIEEXCEPTION_H
#define HALVEX_CIEEXCEPTION_H

#include <stdexcept>
#include <string>

class CIEException : public std::runtime_error {
 public:
  CIEException(const std::string& message, std::string detail, std::string function)
      : std::runtime_error(message),
        m_strDetail(std::move(detail)),
        m_strFunction(std::move(function)) {}

  const char* detail() const noexcept { return m_strDetail.c_str(); }
  const char* function() const noexcept { return m_strFunction.c_str(); }

  // One debug-log entry: the message and detail, then the function's name.
  void LogException() const;

 private:
  std::string m_strDetail;
  std::string m_strFunction;
};

#endif
