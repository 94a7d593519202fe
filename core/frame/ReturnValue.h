#ifndef OVSIGN_FRAME_RETURNVALUE_H
#define OVSIGN_FRAME_RETURNVALUE_H

#include "ovsign.h"

// ReturnValue holds the code an export returns: the one set last.
class ReturnValue {
 public:
  ReturnValue() : m_dwCode(OV_ERROR_SUCCESS) {}
  ReturnValue& Set(OVErrorCode dwCode) {
    m_dwCode = dwCode;
    return *this;
  }
  OVErrorCode Get() const { return m_dwCode; }

 private:
  OVErrorCode m_dwCode;
};

#endif
