// The input re-encoded as DER: what is accepted gives an encoding that
// strict DER reading takes and that re-encodes to itself. A name the input
// decodes to is formatted with other separators and given a new attribute.

#include <cstdlib>

#include "CanonicalObject.h"
#include "Name.h"

void FuzzCanonicalAndNames(const uint8_t* data, size_t size) {
  asn::der::Bytes once, twice;
  if (asn::CanonicalEncoding(data, size, once)) {
    if (!asn::der::ValidateSingle(once.data(), once.size(), asn::der::Rules::DER)) abort();
    if (!asn::CanonicalEncoding(once.data(), once.size(), twice) || twice != once) abort();
  }
  asn::NameValue name;
  if (name.Decode(data, size)) {
    name.Text(L"OID.", L";");
    // Index 0 always succeeds: it replaces or appends.
    if (!name.Set("2.5.4.3", 0, asn::NameValueFor("2.5.4.3", L"x"))) abort();
    name.Encode();
  }
}
