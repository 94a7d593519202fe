// The input as a DVCS request, a DVCS response and a certificate status
// change request: what decodes must encode back to the same bytes and give
// its values back.

#include <cstdlib>
#include <cstring>

#include "CaMessages.h"

namespace {

// The lengths are compared first, so memcmp is reached only when both blobs hold the same number
// of bytes. An abort makes the fuzzer keep the input as a failure.
template <class T>
void MustEncodeBack(T* object, const PKIBlob& in) {
  PKIBlob out = {0, nullptr};
  if (object->Encode(&out) != 0) abort();
  if (out.length != in.length || memcmp(out.data, in.data, (size_t)in.length) != 0) abort();
  asn::FreeLibraryBlob(&out);
}

void Drop(PKIBlob& b) { asn::FreeLibraryBlob(&b); }

}  // namespace

void FuzzCaMessages(const uint8_t* data, size_t size) {
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  asn::Ref<asn::DVCSRequest> request(new asn::DVCSRequest);
  // Refused input is an ordinary outcome. The aborts apply only after a successful decode, when
  // both getters must also succeed.
  if (request->Decode(&in) == 0) {
    PKIBlob a = {0, nullptr}, b = {0, nullptr};
    if (request->GetRequestInformation(&a) != 0 || request->GetData(&b) != 0) abort();
    Drop(a), Drop(b);
    MustEncodeBack(request.get(), in);
  }
  asn::Ref<asn::DVCSResponse> response(new asn::DVCSResponse);
  if (response->Decode(&in) == 0) {
    PKIBlob v[2] = {};
    BOOL error = FALSE;
    response->IsErrorNotice(&error);
    // An error notice and a normal response are alternatives, so this flag decides which getters
    // are required to work.
    if (error) {
      if (response->GetErrorNotice(&v[0], &v[1]) != 0) abort();
      Drop(v[0]), Drop(v[1]);
    } else {
      if (response->GetRequestInformation(&v[0]) != 0) abort();
      Drop(v[0]);
      if (response->GetStatusAndPolicy(&v[0], &v[1]) != 0) abort();
      Drop(v[0]), Drop(v[1]);
      // No count is asked for; the first index that GetItem refuses ends the loop.
      for (DWORD i = 0; response->GetItem(i, &v[0], &v[1]) == 0; ++i) Drop(v[0]), Drop(v[1]);
    }
    MustEncodeBack(response.get(), in);
  }
  asn::Ref<asn::CertStatusRequest> status(new asn::CertStatusRequest);
  if (status->Decode(&in) == 0) {
    IPKIName* name = nullptr;
    BYTE serial[20], keyId[32];
    if (status->GetTarget(&name, serial) != 0) abort();
    name->Release();
    // Requester and signer may be missing, so a failure here is accepted, unlike for the target
    // above.
    if (status->GetRequester(&name, keyId) == 0) name->Release();
    if (status->GetSigner(&name, serial) == 0) name->Release();
    MustEncodeBack(status.get(), in);
  }
}
