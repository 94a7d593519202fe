#pragma once
// Pieces shared by the CMS objects: the OIDs, attributes as stored, the
// output conventions of the interfaces and the digest table.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Object.h"
#include "der/Der.h"

namespace asn {
namespace cms {

using der::Bytes;

constexpr const char* kData = "1.2.840.113549.1.7.1";
constexpr const char* kSignedData = "1.2.840.113549.1.7.2";
constexpr const char* kContentType = "1.2.840.113549.1.9.3";
constexpr const char* kMessageDigest = "1.2.840.113549.1.9.4";
constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";
constexpr const char* kSigningCertificate = "1.2.840.113549.1.9.16.2.12";
constexpr const char* kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
constexpr const char* kSignatureTimeStamp = "1.2.840.113549.1.9.16.2.14";
constexpr const char* kContentTimeStamp = "1.2.840.113549.1.9.16.2.20";
constexpr const char* kGost34311 = "1.2.804.2.1.1.1.1.2.1";
constexpr const char* kSha1 = "1.3.14.3.2.26";
constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char* kRsaEncryption = "1.2.840.113549.1.1.1";

// One attribute: its type and its values, each a whole encoded element.
struct Attr {
  std::string oid;
  std::vector<Bytes> values;
};

Bytes EncodeAttr(const Attr& a);
// A SET OF Attribute (content of the element); false on a malformed one.
bool DecodeAttrs(const der::Element& set, der::Rules rules, std::vector<Attr>& out);
Bytes EncodeAttrSet(const std::vector<Attr>& attrs, const der::Tag& tag);
size_t CountAttrs(const std::vector<Attr>& attrs, const char* oid);
// The single value of a single attribute of the type; null when there is
// none, `duplicate` set when the type or its value is repeated.
const Bytes* SingleValue(const std::vector<Attr>& attrs, const char* oid, bool& duplicate);
void ReplaceAttr(std::vector<Attr>& attrs, const char* oid, const Bytes& value);

DWORD CopyOid(const std::string& oid, LPSTR out, DWORD bytes);
// (buffer or null, in capacity / out length).
DWORD CopyBytes(const uint8_t* p, size_t n, BYTE* out, DWORD* length);
inline DWORD CopyBytes(const Bytes& b, BYTE* out, DWORD* length) { return CopyBytes(b.data(), b.size(), out, length); }

// INTEGER content <-> the 20-byte right-aligned serial of the interfaces.
bool SerialTo20(const Bytes& integer, BYTE serial[20]);
Bytes SerialFrom20(const BYTE serial[20]);
// A key identifier into the 32-byte field of the interfaces, zero-filled.
void CopyKeyId(const Bytes& id, BYTE keyId[32]);

bool ToSystemTime(const der::Time& t, SYSTEMTIME* st);
der::Time FromSystemTime(const SYSTEMTIME& st);

// The certificates of a SignedData as whole elements, shared with its
// signers: a signer lists them without holding the SignedData.
using CertificateList = std::shared_ptr<std::vector<Bytes>>;
// Certificate i of a list as a new certificate object.
DWORD CertificateAt(const std::vector<Bytes>& list, DWORD index, IPKICertificate** certificate);

// Digest algorithms: hash kind (1 GOST 34.311, 2 SHA, 3 DSTU 7564) and bits
// of an OID; false for one not known here.
bool DigestInfoOf(const std::string& oid, uint32_t& kind, uint32_t& bits);

// A movable reference to one of our objects, as a vector holds them.
template <class T>
using Held = ov::RefHolder<T>;

// An object of one of our own classes as its concrete type; null otherwise.
template <class T, class I>
T* Own(I* p) {
  return dynamic_cast<T*>(p);
}

}  // namespace cms
}  // namespace asn
