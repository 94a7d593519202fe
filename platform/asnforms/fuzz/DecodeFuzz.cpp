// Fuzz entry point: any input is decoded as a certificate, a name and a bare
// DER element in both modes; only a crash or a sanitizer report is a fault.
// A decoded certificate must encode back to the bytes it came from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Certificate.h"
#include "Name.h"
#include "der/Der.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  asn::der::ValidateSingle(data, size, asn::der::Rules::DER);
  asn::der::ValidateSingle(data, size, asn::der::Rules::BER);
  asn::CertificateValue cert;
  if (cert.Decode(data, size)) {
    asn::der::Bytes back = cert.Encode();
    if (back.size() != size || memcmp(back.data(), data, size) != 0) abort();
    asn::Certificate obj;
    PKIBlob in = {size, const_cast<BYTE*>(data)};
    obj.AddRef();
    if (obj.Decode(&in) == 0) {
      IPKIKeyUsage* ku = nullptr;
      if (obj.GetKeyUsage(&ku) == 0) ku->Release();
      IPKIGeneralNames* names = nullptr;
      if (obj.GetSubjectAltNames(&names) == 0) names->Release();
      WCHAR text[64];
      DWORD chars = 64;
      obj.GetSubjectName(text, &chars);
    }
  }
  asn::NameValue name;
  if (name.Decode(data, size)) {
    asn::WString text = name.Text();
    asn::NameValue again;
    again.ParseText(text);
  }
  return 0;
}
