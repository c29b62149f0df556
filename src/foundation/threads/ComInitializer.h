#pragma once
// Joins the calling thread to a COM apartment for the lifetime of a scope
// and leaves it again only when this object joined it. A failure can be
// turned into init_exception, which carries the failing result.

#include <exception>
#include <string>

#include "platform/core/WinTypes.h"

class init_exception : public std::exception {
 public:
  init_exception(const char* message, HRESULT result) : message_(message), result_(result) {}
  const char* what() const noexcept override { return message_.c_str(); }
  HRESULT result() const noexcept { return result_; }

 private:
  std::string message_;
  HRESULT result_;
};

class ComInitializer {
 public:
  // model: COINIT_MULTITHREADED (0) or COINIT_APARTMENTTHREADED (2).
  explicit ComInitializer(DWORD model, bool doNotInitialize = false, bool throwOnFailure = true);
  ~ComInitializer();
  ComInitializer(const ComInitializer&) = delete;
  ComInitializer& operator=(const ComInitializer&) = delete;

  void Initialize(DWORD model, bool throwOnFailure);
  void Uninitialize();

  HRESULT Result() const { return result_; }
  bool IsInitialized() const { return initialized_; }

 private:
  HRESULT result_ = 0;
  bool initialized_ = false;
  DWORD model_;
};
