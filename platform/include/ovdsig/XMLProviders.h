#ifndef OVDSIG_XMLPROVIDERS_H
#define OVDSIG_XMLPROVIDERS_H

// What ovdsig asks of ovsign: every hash, key, certificate, random number
// and Base64 conversion it needs, and the trusted-list model it fills,
// come through these interfaces
// (XMLProviders.def, by position), made by the factory it is initialised
// with; it has no cryptography of its own. Both libraries compile this one
// declaration. Conventions of the family:
// - operation 0 answers the interface's version (its number of operations);
//   a caller tests it before using a later operation;
// - results are XMLResult codes (XMLResult.def); a failure of a core-library
//   service comes out as OVErrorToXML of its code;
// - counted objects start with one reference, counts are 64-bit and atomic;
//   hash and public-key objects are not counted (Release destroys them);
// - texts and byte results are freed with the factory's FreeMemory;
//   outputs are written only on success.

#include "winport/WPTypes.h"

enum XMLResult : DWORD {
#define XML_RESULT_ROW(code, name, core, back) name = code,
#include "ovdsig/XMLResult.def"
#undef XML_RESULT_ROW
};

// Hash algorithm ids, with their digest sizes in bytes (XMLHashSize).
enum XMLHashAlgorithm : DWORD {
  XML_HASH_SHA1 = 1,
  XML_HASH_SHA224 = 2,
  XML_HASH_SHA256 = 3,
  XML_HASH_SHA384 = 4,
  XML_HASH_SHA512 = 5,
  XML_HASH_GOST34311 = 6,
  // Any length: a key whose hash is implied.
  XML_HASH_UNSPECIFIED = 7,
  XML_HASH_DSTU7564_256 = 8,
  XML_HASH_DSTU7564_384 = 9,
  XML_HASH_DSTU7564_512 = 10,
};

// XMLHashSize: the digest size of an id, 0 for id 7 and unknown ids.
inline DWORD XMLHashSize(DWORD dwAlgorithm) {
  static const BYTE sizes[] = {0, 20, 28, 32, 48, 64, 32, 0, 32, 48, 64};
  return dwAlgorithm < sizeof sizes ? sizes[dwAlgorithm] : 0;
}

enum XMLKeyType : DWORD {
  XML_KEY_UNKNOWN = 0,
  XML_KEY_RSA = 1,
  XML_KEY_ECDSA = 2,
  XML_KEY_DSTU4145 = 3,
};

// Allowed-hash masks. DSTU 4145 keys: bit n for id n (6, 8, 9, 10). Time
// stamps and CMS signing: bit n - 1 for id n (1 to 6 and 8 to 10).
const DWORD kXMLDSTU4145HashMask = 1856;
const DWORD kXMLSigningHashMask = 959;
inline bool XMLDSTU4145HashAllowed(DWORD dwAlgorithm) {
  return dwAlgorithm < 32 && ((kXMLDSTU4145HashMask >> dwAlgorithm) & 1) != 0;
}
inline bool XMLSigningHashAllowed(DWORD dwAlgorithm) {
  return dwAlgorithm >= 1 && dwAlgorithm <= 32 && ((kXMLSigningHashMask >> (dwAlgorithm - 1)) & 1) != 0;
}

// The signer a private-key object is made for (all fields 64-bit).
struct XMLPrivateKeyInfo {
  // 2 or more: the hash family and size are given.
  ULONGLONG qwVersion;
  // The formats library's key kind: 1 DSTU 4145, 2 RSA, 4 ECDSA.
  ULONGLONG qwKeyKind;
  // IPKIPrivateKey and IPKICertificate of the formats library, or null.
  void* pPrivateKey;
  void* pCertificate;
  // 1 GOST 34.311, 2 SHA, 3 DSTU 7564.
  ULONGLONG qwHashFamily;
  // 20, 28, 32, 48 or 64.
  ULONGLONG qwHashSize;
};

// Kinds of the GetObject operations.
enum : DWORD {
  XML_OBJECT_CERTIFICATE = 1,  // IXMLCertificate: its IPKICertificate
  XML_OBJECT_PUBLIC_KEY = 2,   // IXMLCertificate: a new IXMLPublicKey; IXMLPublicKey Clone
  XML_OBJECT_XML_CERTIFICATE = 3,  // IXMLPrivateKey: a new IXMLCertificate
  XML_OBJECT_SELF = 4,             // IXMLPrivateKey: itself, one more reference
};

// Made by the factory, declared with the services and the trusted-list
// model.
class IXMLSignatureStore;
class IXMLCAdESSignatureStore;
class IXMLCAServices;
class IXMLOtherTSLPointer;
class IXMLServiceInformationExtension;
class IXMLQualifications;
class IXMLAdditiomalServiceInformation;
class IXMLQualificationElement;
class IXMLTSPService;
class IXMLTrustServiceProvider;
class IXMLTSL;

class IXMLHash;
class IXMLPublicKey;
class IXMLCertificate;
class IXMLPrivateKey;
class IXMLPRNGenerator;
class IXMLBASE64Coder;

#define XMLP_IFACE_BEGIN(Name, version)                      \
  class Name {                                               \
   public:                                                   \
    static constexpr DWORD kVersion = version;
#define XMLP_OP(Name, position, Ret, Method, Params) virtual Ret Method Params = 0;
#define XMLP_DESTRUCTOR(Name, position, Method)
// The destructor's two slots close the interface's table.
#define XMLP_IFACE_END(Name) \
   protected:                \
    virtual ~Name() = default; \
  };
// An interface others extend declares no virtual destructor: its
// extensions' operations follow its own, and each implementation's
// destructor closes the implementation's table.
#define XMLP_BASE_BEGIN(Name, version) XMLP_IFACE_BEGIN(Name, version)
#define XMLP_BASE_END(Name) \
   protected:               \
    ~Name() = default;      \
  };
#define XMLP_DERIVED_BEGIN(Name, Base, version) \
  class Name : public Base {                    \
   public:                                      \
    static constexpr DWORD kVersion = version;
#define XMLP_INHERITED(Name, position, Method)
#include "ovdsig/XMLProviders.def"
#undef XMLP_IFACE_BEGIN
#undef XMLP_OP
#undef XMLP_DESTRUCTOR
#undef XMLP_IFACE_END
#undef XMLP_BASE_BEGIN
#undef XMLP_BASE_END
#undef XMLP_DERIVED_BEGIN
#undef XMLP_INHERITED

#endif
