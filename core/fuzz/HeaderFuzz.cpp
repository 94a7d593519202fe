// Any input is parsed as data behind a transport header and behind a crypto
// header. A parse that succeeds must hand back a payload that lies inside the
// input, at its end for a transport header; a payload is put behind a new
// header of the kind found and must parse back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cms/headers/CryptoHeader.h"
#include "cms/headers/TransportHeader.h"
#include "formats/codecs/TextCodecs.h"

namespace {

// Data of a zero-free start and a 0x30 byte counts as CMS, so that road runs too.
BOOL LooksSigned(const BYTE* p, DWORD n) { return n > 1 && p[0] == 0x30 && p[1] == 0x80; }
BOOL LooksEnveloped(const BYTE* p, DWORD n) { return n > 1 && p[0] == 0x30 && p[1] == 0x81; }
const HeaderContentTests kTests = {LooksSigned, LooksEnveloped};

bool Same(const Blob& a, const Blob& b) {
  return a.length == b.length && (a.length == 0 || memcmp(a.data, b.data, a.length) == 0);
}

void TransportRoad(const Blob& in) {
  DWORD receipt = 0;
  Blob payload = {0, nullptr};
  if (TransportHeader::ParseTransportHeaderData(kTests, &in, &receipt, &payload) != 0) {
    if (payload.data != nullptr) abort();
    return;
  }
  if (payload.length > in.length || (payload.length != 0 && memcmp(payload.data, in.data + in.length - payload.length,
                                                                    payload.length) != 0))
    abort();
  const TransportHeaderFields fields = {"UA1", "O", "1", "f", "e", "p", "v"};
  const SYSTEMTIME time = {2026, 1, 0, 2, 3, 4, 5, 0};
  Blob again = {0, nullptr}, back = {0, nullptr};
  if (payload.length != 0 && TransportHeader::AppendTransportHeaderToData(fields, &time, &payload, &again) == 0) {
    DWORD second = 1;
    if (TransportHeader::ParseTransportHeaderData({nullptr, nullptr}, &again, &second, &back) != 0 || second != 0 ||
        !Same(back, payload))
      abort();
  }
  CodecFreeMemory(back.data);
  CodecFreeMemory(again.data);
  CodecFreeMemory(payload.data);
}

void CryptoRoad(const Blob& in) {
  char name[CryptoHeader::kNameSize];
  DWORD type = 0, size = 0;
  Blob payload = {0, nullptr};
  if (CryptoHeader::ParseCryptoHeaderData(kTests, &in, name, &type, &size, &payload) != 0) {
    if (payload.data != nullptr) abort();
    return;
  }
  if (name[CryptoHeader::kNameSize - 1] != 0 || ULONGLONG(size) + payload.length > in.length ||
      (payload.length != 0 && memcmp(payload.data, in.data + size, payload.length) != 0))
    abort();
  if (type != CryptoHeader::kStamp) {
    Blob again = {0, nullptr}, back = {0, nullptr};
    const char* pszCAType = name[0] != 0 ? name : "UA1";
    char name2[CryptoHeader::kNameSize];
    DWORD type2 = 0, size2 = 0;
    if (CryptoHeader::AppendCryptoHeaderToData(pszCAType, type, &payload, &again) != 0 ||
        CryptoHeader::ParseCryptoHeaderData({nullptr, nullptr}, &again, name2, &type2, &size2, &back) != 0 ||
        type2 != type || !Same(back, payload))
      abort();
    CodecFreeMemory(back.data);
    CodecFreeMemory(again.data);
  }
  CodecFreeMemory(payload.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that a read past it is caught.
  std::vector<uint8_t> copy(data, data + size);
  const Blob in = {size, copy.empty() ? nullptr : copy.data()};
  TransportRoad(in);
  CryptoRoad(in);
  return 0;
}
