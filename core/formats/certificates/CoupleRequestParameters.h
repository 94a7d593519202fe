#ifndef OVSIGN_FORMATS_CERTIFICATES_COUPLEREQUESTPARAMETERS_H
#define OVSIGN_FORMATS_CERTIFICATES_COUPLEREQUESTPARAMETERS_H

// What two parties' requests of a two-party key must share: the curve's two
// provider records, the parameter flags and value, and the S-box.

#include "algobase/Dstu4145Records.h"
#include "winport.h"

struct CoupleRequestParameters {
  DSTU4145Parameters parameters;
  DSTU4145ParametersRecord record;
  BOOL bFirstFlag;
  BOOL bSecondFlag;  // read only when bFirstFlag is set
  DWORD dwValue;     // likewise
  BYTE sbox[64];
};

#endif
