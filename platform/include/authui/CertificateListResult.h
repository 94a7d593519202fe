#ifndef AUTHUI_CERTIFICATELISTRESULT_H
#define AUTHUI_CERTIFICATELISTRESULT_H

// What the certificate-list dialogs of authui (operations 10 and 25) hand
// back when the operator accepts: the chosen certificates as DER, in the
// order chosen. The dialog library owns the result; ovsign reads it and
// hands it back to operation 11.

#include "winport.h"

struct CertificateListResult {
  DWORD dwCount;
  const BYTE* const* ppCertificates;
  const DWORD* pdwLengths;
};

#endif
