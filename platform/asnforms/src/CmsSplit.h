#pragma once
// Split encodings: a structure encoded without the bytes of its content, and
// the search for the content inside a prefix of such an encoding. Only
// definite lengths take part; the prefix may end anywhere.

#include <cstddef>
#include <cstdint>

#include "CmsCommon.h"

namespace asn {
namespace cms {

// One header read at `pos` of p[0..n). PKI_E_MORE_INPUT with `needed` the
// bytes missing to read it; PKI_E_BAD_ENCODING for a long tag, an indefinite
// or an oversized length.
struct Header {
  uint8_t tag = 0;
  size_t headerLength = 0;
  uint64_t length = 0;
};
DWORD ReadHeaderAt(const uint8_t* p, size_t n, uint64_t pos, Header& h, uint64_t& needed);

// The header of an element of `length` content bytes.
Bytes HeaderOf(uint8_t tag, uint64_t length);

// Where the content of an encoded SignedData lies.
struct SignedDataLayout {
  uint64_t end = 0;            // just past the SignedData
  uint64_t content = 0;        // first content byte
  uint64_t contentLength = 0;  // the OCTET STRING's length
  Bytes digests;               // the whole digestAlgorithms element
  std::string contentType;
};
// 0, PKI_E_MORE_INPUT (needed set), PKI_E_ABSENT for a SignedData without
// content, or a failure.
DWORD LocateSignedData(const uint8_t* p, size_t n, SignedDataLayout& out, uint64_t& needed);

// Where the encrypted content of an encoded EnvelopedData lies. `head` is
// the EnvelopedData up to its encrypted content, re-encoded as a whole
// SEQUENCE without it (version, originator info, recipients and the
// encrypted content info's type and algorithm).
struct EnvelopedDataLayout {
  uint64_t end = 0;
  uint64_t content = 0;
  uint64_t contentLength = 0;
  Bytes head;
};
DWORD LocateEnvelopedData(const uint8_t* p, size_t n, EnvelopedDataLayout& out, uint64_t& needed);

// The whole length of the element at the start of p[0..n): its header and
// content.
DWORD WholeLengthOf(const uint8_t* p, size_t n, uint64_t& length);

// Where the inner object of an encoded ContentInfo begins.
struct ContentInfoLayout {
  uint64_t end = 0;
  uint64_t inner = 0;
  std::string type;
};
DWORD LocateContentInfo(const uint8_t* p, size_t n, ContentInfoLayout& out, uint64_t& needed);

}  // namespace cms
}  // namespace asn
