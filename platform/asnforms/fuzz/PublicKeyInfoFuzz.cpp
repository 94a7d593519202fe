// The input as an encoded SubjectPublicKeyInfo: a decoded one must encode
// back to the bytes it came from and give both key identifiers.

#include <cstdlib>
#include <cstring>

#include "PublicKeyInfo.h"

void FuzzPublicKeyInfo(const uint8_t* data, size_t size) {
  asn::Ref<asn::PublicKeyInfoObject> info(new asn::PublicKeyInfoObject);
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  if (info->Decode(&in) != 0) return;
  PKIBlob out = {0, nullptr};
  if (info->Encode(&out) != 0) abort();
  if (out.length != in.length || memcmp(out.data, in.data, in.length) != 0) abort();
  asn::FreeLibraryBlob(&out);
  BYTE id[32];
  DWORD length = 0;
  if (info->GetKeyIdentifier(1, id, &length) != 0 || length != 20) abort();
  if (info->GetKeyIdentifier(2, id, &length) != 0 || length != 8) abort();
}
