#ifndef OVSIGN_FORMATS_ADAPTERBLOB_H
#define OVSIGN_FORMATS_ADAPTERBLOB_H

// AdapterBlob: a blob of the formats adapter, freed with
// SPKIFormats::FreeBlob at scope end unless handed on: by the formats
// object it was made by when given one, else by the library's.

#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"

struct AdapterBlob {
  Blob b = {0, nullptr};
  AdapterBlob() = default;
  explicit AdapterBlob(SPKIFormats* pOwner) : m_pOwner(pOwner) {}
  AdapterBlob(const AdapterBlob&) = delete;
  AdapterBlob& operator=(const AdapterBlob&) = delete;
  ~AdapterBlob() {
    if (SPKIFormats* pFormats = m_pOwner != nullptr ? m_pOwner : ThePKIFormats())
      pFormats->FreeBlob(&b);
  }
  Blob Release() {
    Blob out = b;
    b = {0, nullptr};
    return out;
  }

 private:
  SPKIFormats* m_pOwner = nullptr;
};

#endif
