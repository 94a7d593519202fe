/* A program keeps the Win32-style names the library's operating-system
 * layer has for itself: a CreateFile of its own and its own TRUE. */
#include "ovsign.h"

#define TRUE (1 == 1)
#define FALSE (!TRUE)

static int CreateFile(const char* name, int mode) {
  return name != 0 && mode == 0 ? TRUE : FALSE;
}

int main(void) {
  return CreateFile("report.pdf", 0) == TRUE && OVIsInitialized() == FALSE ? 0 : 1;
}
