#ifndef OVSIGN_FORMATS_ADAPTERBLOB_H
#define OVSIGN_FORMATS_ADAPTERBLOB_H

// AdapterBlob: a blob of the formats adapter, freed with
// SPKIFormats::FreeBlob at scope end unless handed on.

#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"

struct AdapterBlob {
  Blob b = {0, nullptr};
  AdapterBlob() = default;
  AdapterBlob(const AdapterBlob&) = delete;
  AdapterBlob& operator=(const AdapterBlob&) = delete;
  ~AdapterBlob() {
    if (SPKIFormats* pFormats = ThePKIFormats())
      pFormats->FreeBlob(&b);
  }
  Blob Release() {
    Blob out = b;
    b = {0, nullptr};
    return out;
  }
};

#endif
