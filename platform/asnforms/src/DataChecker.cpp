#include "DataChecker.h"

#include "der/Der.h"

namespace asn {

namespace {

struct Header {
  size_t size = 0;       // identifier and length octets
  uint64_t content = 0;  // stated content length
  uint8_t tag = 0;
  bool indefinite = false;
};

// The identifier and length octets alone: the content may run past the
// blob, and its length is what the header states.
bool ReadHeader(const uint8_t* p, size_t n, Header& h) {
  if (n < 2) return false;
  h.tag = p[0];
  size_t i = 1;
  if ((p[0] & 0x1F) == 0x1F) {  // high tag number, base 128
    int digits = 0;
    while (i < n && (p[i] & 0x80)) {
      if (++digits > 4) return false;
      ++i;
    }
    if (i >= n) return false;
    ++i;
  }
  if (i >= n) return false;
  uint8_t first = p[i++];
  if (first < 0x80) {
    h.content = first;
  } else if (first == 0x80) {
    if (!(h.tag & 0x20)) return false;  // only a constructed element may be indefinite
    h.indefinite = true;
  } else {
    size_t bytes = first & 0x7F;
    if (bytes > 8 || i + bytes > n) return false;
    for (size_t k = 0; k < bytes; ++k) h.content = (h.content << 8) | p[i++];
  }
  h.size = i;
  return true;
}

}  // namespace

DWORD DataChecker::Check(const PKIBlob* data, ULONGLONG* header, DWORD* tag, DWORD* constructed, DWORD* indefinite,
                         ULONGLONG* content) {
  return Guarded([&]() -> DWORD {
    if (!data || (!data->data && data->length)) return PKI_E_INVALID_ARG;
    Header h;
    if (!ReadHeader(data->data, data->length, h)) return PKI_E_BAD_ENCODING;
    uint64_t length = h.content;
    if (h.indefinite) {
      // The end-of-contents octets are found by reading the element whole.
      der::Reader reader(data->data, data->length, der::Rules::BER);
      der::Element e;
      if (!reader.Read(e) || e.wholeLength < h.size) return PKI_E_BAD_ENCODING;
      length = e.wholeLength - h.size;
    }
    if (header) *header = h.size;
    if (tag) *tag = h.tag;
    if (constructed) *constructed = (h.tag & 0x20) ? 1 : 0;
    if (indefinite) *indefinite = h.indefinite ? 1 : 0;
    if (content) *content = length;
    return PKI_OK;
  });
}

}  // namespace asn
