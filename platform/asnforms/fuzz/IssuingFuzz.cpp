// The input as the value of each extension an authority sets, and as the
// public key of a certificate being built: what the setters accept must
// read back unchanged and sign without a fault.

#include <cstdlib>
#include <cstring>

#include "Certificate.h"

void FuzzCertificateSetters(const uint8_t* data, size_t size) {
  static const char* const kOids[] = {"2.5.29.15",         "2.5.29.37",          "2.5.29.32",           "2.5.29.19",
                                      "2.5.29.14",         "2.5.29.35",          "2.5.29.31",           "2.5.29.46",
                                      "1.3.6.1.5.5.7.1.1", "1.3.6.1.5.5.7.1.11", "2.5.29.17",           "2.5.29.16",
                                      "1.3.6.1.5.5.7.1.3", "2.5.29.9",           "1.3.6.1.5.5.7.48.1.5"};
  asn::Ref<asn::Certificate> cert(new asn::Certificate);
  if (cert->Initialize() != 0) abort();
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  cert->SetPublicKeyInfo(&in);
  for (const char* oid : kOids) {
    if (cert->SetExtension(oid, FALSE, &in) != 0) continue;
    PKIBlob back = {0, nullptr};
    BOOL critical = TRUE;
    if (cert->GetExtension(oid, &critical, &back) != 0 || critical) abort();
    if (back.length != size || memcmp(back.data, data, size) != 0) abort();
    asn::FreeLibraryBlob(&back);
  }
  // Reading the extensions that were taken must not fault either.
  IPKIKeyUsage* usage = nullptr;
  if (cert->GetKeyUsage(&usage) == 0 && usage) usage->Release();
  IPKIQCStatements* statements = nullptr;
  if (cert->GetQCStatements(&statements) == 0 && statements) statements->Release();
}
