#pragma once
// The header of the one element a blob starts with (IPKIDataChecker).

#include "Object.h"

namespace asn {

class DataChecker : public RefCounted<IPKIDataChecker> {
 public:
  DWORD Check(const PKIBlob* data, ULONGLONG* header, DWORD* tag, DWORD* constructed, DWORD* indefinite,
              ULONGLONG* content) override;
};

}  // namespace asn
