// The formats adapter as the codecs see it outside a started library: not
// there, so they allocate from the C heap.

#include "formats/FormatsStartup.h"

SPKIFormats* ThePKIFormats() { return nullptr; }
void FormatsFreeMemory(void*) {}
