// A program that binds the core library as the manager will: it prints 1
// and the file that slot 0 lies in when the library is bound, else 0.
#include <dlfcn.h>
#include <stdio.h>

#include "OVBinding.h"

int main() {
  if (!OVLoad()) {
    printf("0\n");
    return 1;
  }
  Dl_info info;
  const bool found = dladdr(reinterpret_cast<const void*>(OVGetInterface()->OVInitialize), &info) != 0;
  printf("1 %s\n", found && info.dli_fname != nullptr ? info.dli_fname : "?");
  OVUnload();
  return 0;
}
