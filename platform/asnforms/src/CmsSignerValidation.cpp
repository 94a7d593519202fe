// CAdES validation data kept in a signer's unsigned attributes: complete
// certificate and revocation references and the certificate and revocation
// values. Each call reads the attribute, changes it and writes it back, so
// the signer keeps no second copy that could drift from what it encodes.

#include <cstring>

#include "CmsSignerInfo.h"
#include "Name.h"
#include "Ocsp.h"
#include "Text.h"
#include "Validation.h"

namespace asn {

namespace {

using cms::Attr;
using cms::Bytes;

constexpr const char* kCertificateRefsOid = "1.2.840.113549.1.9.16.2.21";
constexpr const char* kRevocationRefsOid = "1.2.840.113549.1.9.16.2.22";
constexpr const char* kCertificateValuesOid = "1.2.840.113549.1.9.16.2.23";
constexpr const char* kRevocationValuesOid = "1.2.840.113549.1.9.16.2.24";
constexpr const char* kBasicResponseOid = "1.3.6.1.5.5.7.48.1.1";

// The returned pointer refers into `attrs`, so it is good only until the list changes. The first
// attribute with this OID and at least one value wins, and only its first value is used; an
// attribute with an empty value set counts as missing.
const Bytes* Stored(const std::vector<Attr>& attrs, const char* oid) {
  for (const Attr& a : attrs)
    if (a.oid == oid && !a.values.empty()) return &a.values.front();
  return nullptr;
}

// The attribute's value decoded into `object`; PKI_E_ABSENT without one.
template <class Object>
DWORD Load(const std::vector<Attr>& attrs, const char* oid, Object* object) {
  const Bytes* v = Stored(attrs, oid);
  if (!v) return PKI_E_ABSENT;
  // The blob borrows the stored bytes and copies nothing; the cast is there because its data
  // pointer is not const.
  PKIBlob b = {(ULONGLONG)v->size(), const_cast<uint8_t*>(v->data())};
  return object->Decode(&b);
}

// Loads the attribute or starts it empty.
template <class Object>
DWORD LoadOrNew(const std::vector<Attr>& attrs, const char* oid, Object* object) {
  DWORD r = Load(attrs, oid, object);
  // Only absence is turned into success, leaving the object as constructed. A value that fails to
  // decode keeps its error, so the callers stop before Store could replace it with a fresh, nearly
  // empty one.
  return r == PKI_E_ABSENT ? PKI_OK : r;
}

// Encodes the object and puts the result in place of the attribute's value. A failed Encode
// returns before `attrs` is touched, so the signer keeps its former value.
template <class Object>
DWORD Store(std::vector<Attr>& attrs, const char* oid, Object* object) {
  PKIBlob b = {0, nullptr};
  DWORD r = object->Encode(&b);
  if (r) return r;
  // The bytes are copied out first because the library blob is released on the next line.
  Bytes value(b.data, b.data + b.length);
  FreeLibraryBlob(&b);
  cms::ReplaceAttr(attrs, oid, value);
  return PKI_OK;
}

// A held object of a reference-counted class that lives on the stack of one call.
template <class T>
Ref<T> Make() {
  return Ref<T>(new T);
}

// The null check here also covers AddCertificateReferenceEx, which uses the certificate afterwards
// without testing it again.
DWORD KindOf(IPKICertificate* certificate, DWORD& kind) {
  if (!certificate) return PKI_E_INVALID_ARG;
  return certificate->GetPublicKeyKind(&kind);
}

}  // namespace

// ---- the entry handed out by op 56 ----

class ValidationEntry : public RefCounted<IPKIValidationEntry> {
 public:
  DWORD HasCertificateRef(BOOL* present) override {
    if (!present) return PKI_E_INVALID_ARG;
    *present = m_hasCertificate;
    return PKI_OK;
  }
  DWORD GetCertificateRefHash(DWORD* code, BYTE* hash, DWORD* length) override {
    return Guarded([&]() -> DWORD {
      if (!code) return PKI_E_INVALID_ARG;
      if (!m_hasCertificate) return PKI_E_ABSENT;
      return m_certificates->GetEntry(m_certificateIndex, code, hash, length, nullptr, nullptr, nullptr, nullptr);
    });
  }
  DWORD GetCertificateRefIssuerSerial(LPWSTR issuer, DWORD* chars, BOOL* withIssuerSerial, BYTE serial[20]) override {
    return Guarded([&]() -> DWORD {
      if (!withIssuerSerial) return PKI_E_INVALID_ARG;
      if (!m_hasCertificate) return PKI_E_ABSENT;
      // GetEntry reports the hash code too; this method has no parameter for it, so it lands in a
      // local and is dropped.
      DWORD code = 0;
      return m_certificates->GetEntry(m_certificateIndex, &code, nullptr, nullptr, issuer, chars, withIssuerSerial,
                                      serial);
    });
  }
  DWORD HasRevocationRef(BOOL* present) override {
    return Guarded([&]() -> DWORD {
      if (!present) return PKI_E_INVALID_ARG;
      Ref<IPKIOCSPResponseRef> ref;
      DWORD r = m_revocations->GetEntry(m_index, ref.out());
      // Absence is an answer here, not a failure: it gives FALSE with PKI_OK, while other errors
      // go back to the caller and leave `present` unwritten.
      if (r && r != PKI_E_ABSENT) return r;
      *present = r == PKI_OK;
      return PKI_OK;
    });
  }
  DWORD GetRevocationRef(IPKIOCSPResponseRef** reference) override {
    return Guarded([&] { return m_revocations->GetEntry(m_index, reference); });
  }

  // Both lists are decoded for this entry alone by GetValidationEntry. References added to the
  // signer later go through newly loaded lists and do not show up here.
  Ref<RevocationRefs> m_revocations;
  Ref<CertificateRefs> m_certificates;
  DWORD m_index = 0;
  bool m_hasCertificate = false;
  // Meaningful only while m_hasCertificate is true, which is why the certificate getters test that
  // flag first.
  DWORD m_certificateIndex = 0;
};

// ---- the signer operations ----

DWORD CmsSignerInfo::AddCertificateReference(IPKICertificate* certificate, BOOL withIssuerSerial, DWORD reserved) {
  if (reserved) return PKI_E_INVALID_ARG;
  return AddCertificateReferenceEx(certificate, withIssuerSerial, 0, 0);
}

// Turns `kind` and `length` into one hash code, hashes the certificate with it and appends the
// result to the loaded list. The attribute is written by the last step only, so a failure anywhere
// before leaves the signer as it was.
DWORD CmsSignerInfo::AddCertificateReferenceEx(IPKICertificate* certificate, BOOL withIssuerSerial, DWORD kind,
                                               DWORD length) {
  return Guarded([&]() -> DWORD {
    DWORD keyKind = 0;
    DWORD r = KindOf(certificate, keyKind);
    if (r) return r;
    DWORD code = 0;
    switch (kind) {
      // Kind 0 ignores `length` and goes by the certificate's key: code 1 for a national key, code
      // 2 for any other.
      case 0: code = keyKind == PKI_KEY_NATIONAL ? 1 : 2; break;
      case 1: code = 1; break;
      // Here `length` is the hash size in bytes and selects the code: 32 gives 4, 64 gives 6, and
      // a size not listed gives 0.
      case 2: code = length == 20 ? 2 : length == 28 ? 3 : length == 32 ? 4 : length == 48 ? 5 : length == 64 ? 6 : 0; break;
      case 3: code = length == 32 ? 7 : length == 48 ? 8 : length == 64 ? 9 : 0; break;
      default: break;
    }
    // Zero means that no case matched. Kind 3 with length 28 ends here, as does any kind above 3,
    // before the attribute is even read.
    if (!code) return PKI_E_NOT_SUPPORTED;
    Ref<CertificateRefs> refs = Make<CertificateRefs>();
    if ((r = LoadOrNew(m_value.unsignedAttrs, kCertificateRefsOid, refs.get()))) return r;
    // 64 bytes is the largest length the switch accepts.
    BYTE hash[64];
    DWORD size = 0;
    // Code 1 has its own hash call; the other codes are passed on to HashCertificate. AddWithCode
    // runs only if hashing succeeded, so no entry is made from an unfilled buffer.
    if ((r = code == 1 ? refs->HashCertificateGOST(certificate, nullptr, hash)
                       : refs->HashCertificate(certificate, code, hash, &size)) ||
        (r = refs->AddWithCode(code, hash)))
      return r;
    if (withIssuerSerial) {
      Ref<IPKIName> issuer;
      BYTE serial[20];
      DWORD count = 0;
      // The reference just added is the last one, so its index is count - 1: with two earlier
      // references the count is now 3 and index 2 gets the issuer and serial. The count cannot be
      // 0 here, since the add succeeded.
      if ((r = certificate->GetIssuerNameObject(issuer.out())) || (r = certificate->GetSerialNumber(serial)) ||
          (r = refs->GetCount(&count)) || (r = refs->SetIssuerSerial(count - 1, issuer.get(), serial)))
        return r;
    }
    return Store(m_value.unsignedAttrs, kCertificateRefsOid, refs.get());
  });
}

// The entries are counted by the revocation references, not the certificate references. Without
// that attribute the result is PKI_E_ABSENT, not a count of 0.
DWORD CmsSignerInfo::GetValidationEntryCount(DWORD* count) {
  return Guarded([&]() -> DWORD {
    if (!count) return PKI_E_INVALID_ARG;
    Ref<RevocationRefs> refs = Make<RevocationRefs>();
    DWORD r = Load(m_value.unsignedAttrs, kRevocationRefsOid, refs.get());
    return r ? r : refs->GetCount(count);
  });
}

DWORD CmsSignerInfo::GetValidationEntry(DWORD index, IPKIValidationEntry** entry) {
  return Guarded([&]() -> DWORD {
    if (!entry) return PKI_E_INVALID_ARG;
    *entry = nullptr;
    Ref<ValidationEntry> e = Make<ValidationEntry>();
    e->m_revocations = Make<RevocationRefs>();
    e->m_certificates = Make<CertificateRefs>();
    DWORD count = 0, r = Load(m_value.unsignedAttrs, kRevocationRefsOid, e->m_revocations.get());
    if (r || (r = e->m_revocations->GetCount(&count))) return r;
    // This check has to come before the next statement, which reuses `count` for the number of
    // certificate references.
    if (index >= count) return PKI_E_INDEX;
    // Certificate references are optional: without the attribute the list is empty, and the entry
    // still gives its revocation reference.
    if ((r = LoadOrNew(m_value.unsignedAttrs, kCertificateRefsOid, e->m_certificates.get())) ||
        (r = e->m_certificates->GetCount(&count)))
      return r;
    e->m_index = index;
    // Entry 0 is the signer's own certificate, which has no reference.
    e->m_hasCertificate = index >= 1 && index - 1 < count;
    // Entry 3 belongs to certificate reference 2; with only two references stored, the flag above
    // stays false. Index 0 is handled apart because 0 - 1 would wrap to the largest DWORD.
    e->m_certificateIndex = index ? index - 1 : 0;
    *entry = e.Detach();
    return PKI_OK;
  });
}

DWORD CmsSignerInfo::AddRevocationReference(IPKIOCSPResponseRef* reference) {
  return Guarded([&]() -> DWORD {
    Ref<RevocationRefs> refs = Make<RevocationRefs>();
    DWORD r = LoadOrNew(m_value.unsignedAttrs, kRevocationRefsOid, refs.get());
    if (r || (r = refs->AddEntry(reference))) return r;
    return Store(m_value.unsignedAttrs, kRevocationRefsOid, refs.get());
  });
}

// A null certificate is allowed: nothing is added, but the values are still stored, so the call
// creates the attribute with an empty list if the signer had none.
DWORD CmsSignerInfo::AddCertificateValue(IPKICertificate* certificate) {
  return Guarded([&]() -> DWORD {
    Ref<CertificateValues> values = Make<CertificateValues>();
    DWORD r = LoadOrNew(m_value.unsignedAttrs, kCertificateValuesOid, values.get());
    if (r || (certificate && (r = values->AddCertificate(certificate)))) return r;
    return Store(m_value.unsignedAttrs, kCertificateValuesOid, values.get());
  });
}

DWORD CmsSignerInfo::GetCertificateValueCount(DWORD* count) {
  return Guarded([&]() -> DWORD {
    if (!count) return PKI_E_INVALID_ARG;
    Ref<CertificateValues> values = Make<CertificateValues>();
    DWORD r = Load(m_value.unsignedAttrs, kCertificateValuesOid, values.get());
    return r ? r : values->GetCount(count);
  });
}

// The output is cleared before loading, so the caller sees null when the attribute is absent or
// malformed. The index is left for the list's own GetCertificate to judge.
DWORD CmsSignerInfo::GetCertificateValue(DWORD index, IPKICertificate** certificate) {
  return Guarded([&]() -> DWORD {
    if (!certificate) return PKI_E_INVALID_ARG;
    *certificate = nullptr;
    Ref<CertificateValues> values = Make<CertificateValues>();
    DWORD r = Load(m_value.unsignedAttrs, kCertificateValuesOid, values.get());
    return r ? r : values->GetCertificate(index, certificate);
  });
}

DWORD CmsSignerInfo::GetOCSPValueCount(DWORD* count) {
  return Guarded([&]() -> DWORD {
    if (!count) return PKI_E_INVALID_ARG;
    Ref<RevocationValues> values = Make<RevocationValues>();
    DWORD r = Load(m_value.unsignedAttrs, kRevocationValuesOid, values.get());
    return r ? r : values->GetCount(count);
  });
}

DWORD CmsSignerInfo::GetOCSPValue(DWORD index, IPKIOCSPResponse** response) {
  return Guarded([&]() -> DWORD {
    if (!response) return PKI_E_INVALID_ARG;
    *response = nullptr;
    Ref<RevocationValues> values = Make<RevocationValues>();
    PKIBlob basic = {0, nullptr};
    DWORD r = Load(m_value.unsignedAttrs, kRevocationValuesOid, values.get());
    if (r || (r = values->GetResponse(index, &basic))) return r;
    // Copying and freeing at once means the later returns have no library memory left to release.
    Bytes inner(basic.data, basic.data + basic.length);
    FreeLibraryBlob(&basic);
    // The value is the BasicOCSPResponse; the object reads an OCSPResponse.
    Bytes bytes = der::EncodeSequence({der::EncodeOidElement(kBasicResponseOid), der::EncodeOctetString(inner)});
    // An OCSPResponse is a status followed by the response bytes under an explicit [0]. The stored
    // value carries no status, so 0, which means successful, is written for it.
    Bytes whole = der::EncodeSequence(
        {der::Encode(der::Universal(der::kEnumerated), Bytes{0}), der::Encode(der::Context(0, true), bytes)});
    Ref<OcspResponse> object(new OcspResponse);
    PKIBlob in = {(ULONGLONG)whole.size(), whole.data()};
    if ((r = object->Decode(&in))) return r;
    // The caller receives its own reference from QueryInterface; the local one is released on
    // return.
    return object->QueryInterface(PKI_IID_OCSP_RESPONSE, reinterpret_cast<void**>(response));
  });
}

DWORD CmsSignerInfo::AddOCSPValue(IPKIOCSPResponse* response) {
  return Guarded([&]() -> DWORD {
    if (!response) return PKI_E_INVALID_ARG;
    PKIBlob der = {0, nullptr};
    DWORD r = response->Encode(&der);
    if (r) return r;
    Ref<RevocationValues> values = Make<RevocationValues>();
    r = LoadOrNew(m_value.unsignedAttrs, kRevocationValuesOid, values.get());
    // No early return between Encode and FreeLibraryBlob: the encoded response must be released
    // whether loading or adding fails or not.
    if (!r) r = values->AddResponse(&der);
    FreeLibraryBlob(&der);
    return r ? r : Store(m_value.unsignedAttrs, kRevocationValuesOid, values.get());
  });
}

// Finds the first reference that fits the certificate. No match is PKI_OK with position -1; a
// signer without the attribute gives PKI_E_ABSENT, also with -1.
DWORD CmsSignerInfo::GetCertificateRefPosition(IPKICertificate* certificate, int32_t* position) {
  return Guarded([&]() -> DWORD {
    if (!certificate || !position) return PKI_E_INVALID_ARG;
    *position = -1;
    Ref<CertificateRefs> refs = Make<CertificateRefs>();
    DWORD count = 0, r = Load(m_value.unsignedAttrs, kCertificateRefsOid, refs.get());
    if (r || (r = refs->GetCount(&count))) return r;
    BYTE serial[20];
    if ((r = certificate->GetSerialNumber(serial))) return r;
    WCHAR issuerText[2048];
    DWORD issuerChars = 2048;
    if ((r = certificate->GetIssuerName(issuerText, &issuerChars))) return r;
    const WString issuer(issuerText, issuerChars);
    for (DWORD i = 0; i < count; ++i) {
      // The lengths hold the buffer sizes going in and the real sizes coming out, so they are set
      // again for each entry.
      DWORD code = 0, length = 64;
      BYTE hash[64], own[64], refSerial[20];
      BOOL with = FALSE;
      WCHAR refIssuer[2048];
      DWORD chars = 2048;
      // An entry that cannot be read is passed over, so that it does not hide a match further on.
      if (refs->GetEntry(i, &code, hash, &length, refIssuer, &chars, &with, refSerial)) continue;
      // Issuer and serial are compared only if the reference carries them. Both must agree, and a
      // mismatch saves computing the hash.
      if (with && (memcmp(refSerial, serial, 20) != 0 || WString(refIssuer, chars) != issuer)) continue;
      DWORD size = 0;
      // The certificate is hashed again for each entry with that entry's own code, because
      // references in one list may use different algorithms. A hash that cannot be computed counts
      // as no match.
      if ((code == 1 ? refs->HashCertificateGOST(certificate, nullptr, own)
                     : refs->HashCertificate(certificate, code, own, &size)) == PKI_OK &&
          memcmp(own, hash, length) == 0) {
        *position = (int32_t)i;
        return PKI_OK;
      }
    }
    return PKI_OK;
  });
}

}  // namespace asn
