#pragma once
// A source of random bytes from outside the providers (a key device's
// generator, for instance). Both facades test its output before use.

#include "winport.h"

class IRandomSource {
 public:
  // GenerateSequence fills `length` bytes of `buffer` and returns non-zero on
  // success; on failure the buffer's contents are undefined.
  virtual BOOL GenerateSequence(BYTE* buffer, DWORD length) = 0;

 protected:
  ~IRandomSource() = default;
};
