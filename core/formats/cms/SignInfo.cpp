// The sign info record of the C interface, filled from the signer's
// certificate and the signing time.

#include <cstddef>
#include <cstring>
#include <string>

#include "formats/SPKIFormats.h"
#include "formats/certificates/OwnerInfo.h"
#include "formats/cms/SignInfo.h"

// Builds and releases the C interface's sign info record. A fill zeroes it, then adds owner texts
// and any time, shifted from UTC to local.
BOOL SPKIFormats::FillSignInfo(OrvelSignInfo* pInfo, IPKICertificate* pCertificate, BOOL bTimeAvail, BOOL bTimeStamp,
                               const SYSTEMTIME* pTime) {
  if (!pInfo) return FALSE;
  memset(pInfo, 0, sizeof *pInfo);
  if (!pCertificate) return FALSE;
  if (!FillOwnerTexts(this, pInfo, pCertificate, FALSE)) return FALSE;
  if (bTimeAvail) {
    pInfo->isTimeAvail = bTimeAvail;
    pInfo->isTimeStamp = bTimeStamp;
    if (pTime) {
      pInfo->time = *pTime;
      UTCToLocalTime(&pInfo->time, &pInfo->time);
    }
  }
  // Set after the texts are in place; earlier returns skip it.
  pInfo->isFilled = 1;
  return TRUE;
}

void SPKIFormats::FreeSignInfo(OrvelSignInfo* pInfo) {
  if (!pInfo) return;
  pInfo->isFilled = 0;
  FreeOwnerTexts(this, pInfo);
  // Clears the freed text pointers, so no stale ones remain.
  memset(pInfo, 0, sizeof *pInfo);
}
