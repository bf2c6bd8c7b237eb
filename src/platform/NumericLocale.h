#pragma once
// Runs the calling thread in the "C" locale while the object lives, whatever
// the process locale is. Drivers convert numbers to and from text with the
// thread's locale; SQL texts and column texts always use ".".
namespace halvex {

class CLocaleScope {
 public:
  CLocaleScope();
  ~CLocaleScope();
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  void* FPrevious;  // not owned: the thread's locale before
};

}  // namespace halvex
