// Fuzz entry point: any input is decoded as a certificate, a name, a CMS
// ContentInfo, SignedData and SignerInfo, a prefix of a split encoding, a
// bare DER element in both modes, a PKCS #8 private key, a public-key info,
// a key-data record, a signer attribute, time-stamp messages and a
// certificate request (TspFuzz.cpp) and a PFX container
// (KeyContainerFuzz.cpp); only a crash or a sanitizer report is a fault.
// A decoded certificate must encode back to the bytes it came from.
// Everything decoded is read back through the library's operations, so the
// readers behind them see the input too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Certificate.h"
#include "CmsContentInfo.h"
#include "CmsSignedData.h"
#include "CmsAttribute.h"
#include "CmsAttributes.h"
#include "CmsCommon.h"
#include "CmsSignerInfo.h"
#include "DataChecker.h"
#include "EnvelopeFuzz.h"
#include "KeyInfo.h"
#include "KeyObjects.h"
#include "Name.h"
#include "PrivateKey.h"
#include "der/Der.h"

namespace {

// Tries the attribute as text, as an integer and as raw data without looking at its type first. A
// getter that does not fit may return an error, which is ignored. The caller keeps its reference.
void ReadAttribute(IPKIAttribute* a) {
  char oid[128];
  a->GetType(oid, sizeof oid);
  char text[256];
  // The capacity goes in through the same variable that receives the result, so it must hold the
  // buffer size before the call.
  DWORD bytes = sizeof text;
  a->GetText(text, &bytes);
  int32_t n = 0;
  a->GetInteger(&n);
  PKIBlob value = {0, nullptr};
  if (a->GetData(&value) == 0) asn::FreeLibraryBlob(&value);
}

void ReadReferences(IPKIAttributes* refs) {
  // Every entry getter below takes chars as both capacity and result. It is set back to 64 before
  // each further call, since a value left by the previous one need not match the issuer buffer.
  DWORD count = 0, kind = 0, n = 0, chars = 64;
  refs->GetCount(&count);
  BYTE hash[64], serial[20];
  WCHAR issuer[64];
  BOOL with = FALSE;
  refs->GetGOSTEntry(hash, issuer, &chars, &with, serial);
  chars = 64;
  refs->GetSHAEntry(hash, &n, issuer, &chars, &with, serial);
  IPKIAttributesEx* ex = nullptr;
  // A successful QueryInterface adds a reference, which the Release at the end of the block gives
  // back.
  if (refs->QueryInterface(PKI_IID_ATTRIBUTES_EX, (void**)&ex) == 0) {
    ex->GetHashKind(&kind);
    chars = 64;
    // The variable was last written by GetSHAEntry, so it has to be set to the size of the hash
    // buffer again.
    n = sizeof hash;
    ex->GetDSTUEntry(hash, &n, issuer, &chars, &with, serial);
    ex->Release();
  }
}

// Calls the certificate's getters one after another, none depending on the success of an earlier
// one. The certificate is borrowed and stays with the caller, while each object a getter hands out
// is released here.
void ReadCertificate(IPKICertificate* cert) {
  DWORD kind = 0, length = 0;
  cert->GetPublicKeyKind(&kind);
  cert->GetSignatureKind(&kind);
  BYTE key[1024];
  IPKIKeyParameters* parameters = nullptr;
  length = sizeof key;
  // The call can succeed without giving a parameters object, so the pointer is tested along with
  // the status.
  if (cert->GetNationalPublicKey(key, &length, &parameters) == 0 && parameters) {
    parameters->GetFlag(&kind);
    parameters->Release();
  }
  // One key buffer serves several getters, and its length is restored each time because the
  // previous call may have changed it.
  length = sizeof key;
  cert->GetRSAPublicKey(key, &length);
  IPKICertificate2* cert2 = nullptr;
  if (cert->QueryInterface(PKI_IID_CERTIFICATE2, (void**)&cert2) == 0) {
    BYTE domain[540];
    // This getter takes a 16-bit length, and the 1024 bytes of the buffer fit in it.
    WORD shortLength = sizeof key;
    cert2->GetECDSAPublicKey(key, &shortLength, domain);
    cert2->Release();
  }
  IPKIKeyUsage* ku = nullptr;
  if (cert->GetKeyUsage(&ku) == 0) ku->Release();
  IPKIGeneralNames* names = nullptr;
  if (cert->GetSubjectAltNames(&names) == 0) names->Release();
  // The pointer variable is reused after its object was released. Only a zero status says that it
  // holds a new reference, so a failed call must not lead to a Release.
  if (cert->GetCRLDistributionPoints(&names) == 0) names->Release();
  IPKIAccessList* access = nullptr;
  if (cert->GetAuthorityInfoAccess(&access) == 0) access->Release();
  IPKIKeyIdentifier* id = nullptr;
  if (cert->GetAuthorityKeyIdentifier(&id) == 0) id->Release();
  if (cert->GetSubjectKeyIdentifier(&id) == 0) id->Release();
  IPKIBasicConstraints* bc = nullptr;
  if (cert->GetBasicConstraints(&bc) == 0) bc->Release();
  IPKIOidList* oids = nullptr;
  if (cert->GetCertificatePolicies(&oids) == 0) oids->Release();
  if (cert->GetExtKeyUsage(&oids) == 0) oids->Release();
  IPKIDirectoryAttributes* dir = nullptr;
  if (cert->GetSubjectDirectoryAttributes(&dir) == 0) dir->Release();
  IPKIPeriod* period = nullptr;
  if (cert->GetPrivateKeyUsagePeriod(&period) == 0) period->Release();
  IPKIQCStatements* qc = nullptr;
  if (cert->GetQCStatements(&qc) == 0) qc->Release();
  WCHAR text[64];
  // The capacity is counted in characters, not in bytes.
  DWORD chars = 64;
  cert->GetSubjectName(text, &chars);
}

// The input as a PKCS #8 key, read back in every form the object hands out.
// The buffers are the harness's own; the input is no real secret.
void ReadPrivateKey(const PKIBlob& in) {
  asn::Ref<asn::PrivateKey> key(new asn::PrivateKey);
  if (key->LoadPrivateKeyInfo(&in) != 0) return;
  DWORD flags = 0, length = 0;
  key->GetKeyFlags(&flags);
  // Static storage keeps this large record off the stack; its content stays until the next call
  // that writes to it.
  static BYTE record[4800];
  uint32_t info[2];
  length = sizeof record;
  key->GetRSAKey(record, &length, info);
  BYTE d[PKI_ECDSA_PRIVATE_KEY_MAX], domain[540], point[160];
  length = sizeof d;
  key->GetECDSAKey(d, &length, nullptr, nullptr, domain);
  length = sizeof point;
  key->GetECDSAPublicKey(point, &length);
  IPKIKeyIdentifier* id = nullptr;
  if (key->GetRSAKeyIdentifier(&id) == 0) id->Release();
  if (key->GetECDSAKeyIdentifier(&id) == 0) id->Release();
}

// The input as a SubjectPublicKeyInfo, as bare EC parameters and as the
// encoded data of a key-data record.
void ReadKeyInfo(const uint8_t* data, size_t size, const PKIBlob& in) {
  // The parsers called here take a byte vector, so the input is copied once and shared by both
  // attempts.
  asn::der::Bytes bytes(data, data + size);
  BYTE domain[540];
  asn::PublicKeyInfo info;
  if (asn::ParsePublicKeyInfo(bytes, info)) {
    IPKIKeyParameters* parameters = nullptr;
    if (asn::MakeNationalParameters(info, &parameters) == 0) {
      DWORD flag = 0;
      parameters->GetFlag(&flag);
      parameters->Release();
    }
    asn::EcDomainOfParameters(info.parameters, domain);
  }
  // The whole input is also tried as parameters, which lets the fuzzer reach that parser without
  // first forming a valid key info around it.
  asn::EcDomainOfParameters(bytes, domain);
  asn::Ref<IPKIKeyIdentifier> keyData;
  // The object exists only if CreateKeyData succeeded, so the order of the two conditions keeps
  // Decode from running on an empty reference.
  if (asn::CreateKeyData(PKI_IID_KEY_IDENTIFIER, keyData.outVoid()) == 0 && keyData->Decode(&in) == 0) {
    BYTE id[32];
    keyData->GetValue(id);
  }
}

// The input as the value of a signer attribute and of both kinds of
// signing-certificate reference.
void ReadAttributeValue(const uint8_t* data, size_t size, const PKIBlob& in) {
  asn::Ref<asn::CmsAttribute> attribute(new asn::CmsAttribute);
  // The type is set before the data, so the object already stands for a signing time when the
  // value arrives.
  attribute->SetType(asn::cms::kSigningTime);
  if (attribute->SetData(&in) == 0) ReadAttribute(attribute.get());
  asn::der::Bytes bytes(data, data + size);
  for (const char* oid : {asn::cms::kSigningCertificate, asn::cms::kSigningCertificateV2}) {
    // A fresh object for each type keeps references read under the first from mixing with those of
    // the second.
    asn::Ref<asn::CmsAttributes> refs(new asn::CmsAttributes);
    if (refs->FromAttribute(oid, bytes)) {
      ReadReferences(refs.get());
      asn::cms::Attr back;
      // Writing back exercises the encoder only; the result is not compared with the input.
      refs->ToAttribute(back);
    }
  }
}

// Reads a signer through its identifier, digest, times, attributes, listed certificates and
// encoders. Failures are passed over, because a signer that decodes may still lack any of the
// optional parts. The signer itself belongs to the caller.
void ReadSigner(IPKISignerInfo* si) {
  DWORD kind = 0, chars = 64;
  WCHAR issuer[64];
  BYTE serial[20], keyId[32], digest[64];
  si->GetIdentifier(&kind, issuer, &chars, serial, keyId);
  DWORD n = sizeof digest;
  si->GetMessageDigest(digest, &n);
  SYSTEMTIME t;
  si->GetSigningTime(&t);
  IPKIAttributes* refs = nullptr;
  if (si->GetSigningCertificate(&refs) == 0) {
    BYTE hash[64];
    DWORD bits = 0;
    BOOL with = FALSE;
    // GetIdentifier has already used this variable with the same issuer buffer, so the capacity is
    // restored.
    chars = 64;
    refs->GetSHAEntry(hash, &bits, issuer, &chars, &with, serial);
      ReadReferences(refs);
    refs->Release();
  }
  for (const char* oid : {asn::cms::kContentType, asn::cms::kMessageDigest, asn::cms::kSigningTime,
                          asn::cms::kSigningCertificate, asn::cms::kSigningCertificateV2,
                          asn::cms::kSignatureTimeStamp, asn::cms::kContentTimeStamp}) {
    DWORD count = 0;
    si->GetAttributeCount(oid, &count);
    si->GetSignedAttributeCount(oid, &count);
    // The cap of four bounds the work for each type when an input repeats an attribute many times.
    for (DWORD i = 0; i < count && i < 4; ++i) {
      IPKIAttribute* a = nullptr;
      if (si->GetAttribute(oid, i, &a) == 0) {
        ReadAttribute(a);
        a->Release();
      }
    }
  }
  BOOL present = FALSE;
  si->HasProperty(4383, &present);
  si->HasSigningCertificate(&present);
  IPKIContentInfo* stamp = nullptr;
  if (si->GetContentTimeStamp(&stamp) == 0) stamp->Release();
  DWORD listed = 0;
  si->GetListedCertificateCount(&listed);
  // Listed certificates go through the same reader as those of the SignedData, again with at most
  // four per signer.
  for (DWORD i = 0; i < listed && i < 4; ++i) {
    IPKICertificate* cert = nullptr;
    if (si->GetListedCertificate(i, &cert) == 0) {
      ReadCertificate(cert);
      cert->Release();
    }
  }
  PKIBlob attrs = {0, nullptr};
  if (si->EncodeSignedAttributes(&attrs) == 0) asn::FreeLibraryBlob(&attrs);
  uint32_t info[2];
  si->GetDigestAlgorithmInfo(info);
  si->GetRSADigestRecord(info);
  IPKIContentInfo* token = nullptr;
  if (si->GetSignatureTimeStamp(0, &token) == 0) token->Release();
  PKIBlob out = {0, nullptr};
  if (si->EncodeSignerInfo(&out) == 0) asn::FreeLibraryBlob(&out);
}

// Walks from the outside in: ContentInfo, then its SignedData, then certificates and signers. The
// same bytes are afterwards decoded directly as SignedData and as SignerInfo, so the inner parsers
// are reached even when the outer wrapper is broken.
void ReadCms(const uint8_t* data, size_t size) {
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  asn::Ref<asn::CmsContentInfo> ci(new asn::CmsContentInfo);
  if (ci->Decode(&in) == 0) {
    IPKISignedData* sd = nullptr;
    if (ci->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, (void**)&sd) == 0) {
      DWORD count = 0;
      sd->GetCertificateCount(&count);
      // At most eight certificates, and below at most eight signers, are read, so a crowded
      // message cannot slow the run without limit.
      for (DWORD i = 0; i < count && i < 8; ++i) {
        IPKICertificate* cert = nullptr;
        if (sd->GetCertificate(i, &cert) == 0) {
          ReadCertificate(cert);
          cert->Release();
        }
      }
      // Without this reset, a signer count that fails without writing would leave the number of
      // certificates as the loop bound.
      count = 0;
      sd->GetSignerCount(&count);
      for (DWORD i = 0; i < count && i < 8; ++i) {
        IPKISignerInfo* si = nullptr;
        if (sd->GetSigner(i, &si) == 0) {
          ReadSigner(si);
          si->Release();
        }
      }
      sd->Release();
    }
  }
  ULONGLONG a, b, c, d;
  ci->LocateContent(&in, &a, &b, &c, &d);
  // The located content is asked for only after LocateContent has run and TakeLocated has
  // succeeded on the same object. This happens whether or not the Decode above worked.
  if (ci->TakeLocated(&in, 0) == 0) {
    IPKISignedData* located = nullptr;
    if (ci->GetLocatedContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, (void**)&located) == 0) located->Release();
  }
  asn::Ref<asn::CmsSignedData> sd(new asn::CmsSignedData);
  sd->LocateContent(&in, &a, &b, &c, &d);
  sd->Decode(&in);
  asn::Ref<asn::CmsSignerInfo> si(new asn::CmsSignerInfo);
  // Unlike the SignedData just above, the signer is read further, and only if its decode
  // succeeded.
  if (si->DecodeSignerInfo(&in) == 0) ReadSigner(si.get());
}

// The header of the first element: what it reports must lie inside the input.
void CheckDataStructure(const uint8_t* data, size_t size) {
  asn::Ref<asn::DataChecker> checker(new asn::DataChecker);
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  ULONGLONG header = 0, content = 0;
  DWORD tag = 0, constructed = 0, indefinite = 0;
  if (checker->Check(&in, &header, &tag, &constructed, &indefinite, &content) != 0) return;
  // The header must always fit. Header plus content is checked only for indefinite lengths, since
  // a definite element may announce more content than the input holds. With 10 input bytes, a
  // header of 2 and content of 9 abort when indefinite and pass when definite.
  if (header > size || (indefinite && header + content > size)) abort();
}

}  // namespace

// RevocationFuzz.cpp.
void FuzzRevocation(const uint8_t* data, size_t size);
// These functions are declared by hand, so a change to a parameter list must be repeated here or
// the program will not link.
void FuzzTimeStampAndRequest(const uint8_t* data, size_t size);
// PublicKeyInfoFuzz.cpp.
void FuzzPublicKeyInfo(const uint8_t* data, size_t size);
// CaMessagesFuzz.cpp.
void FuzzCaMessages(const uint8_t* data, size_t size);
// KeyContainerFuzz.cpp.
void FuzzKeyContainer(const uint8_t* data, size_t size);
// SignerValidationFuzz.cpp.
void FuzzSignerValidation(const uint8_t* data, size_t size);
// SplitFuzz.cpp.
void FuzzSplitAndMessages(const uint8_t* data, size_t size);
// IssuingFuzz.cpp.
void FuzzCertificateSetters(const uint8_t* data, size_t size);
// RecipientRecordFuzz.cpp.
void FuzzRecipientRecord(const uint8_t* data, size_t size);
// DenseKeysFuzz.cpp.
void FuzzDenseKeys(const uint8_t* data, size_t size);
// FormatsFuzz.cpp.
void FuzzCanonicalAndNames(const uint8_t* data, size_t size);
// DenseCertificatesFuzz.cpp.
void FuzzDenseCertificate(const uint8_t* data, size_t size);

// libFuzzer calls this for each input and finds it by its unmangled name, hence the C linkage.
// Every reader gets the same bytes whatever the earlier ones made of them, and none may change the
// data, although the blobs carry a pointer with const cast away.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The verdicts are ignored, because either answer is acceptable for arbitrary input.
  asn::der::ValidateSingle(data, size, asn::der::Rules::DER);
  asn::der::ValidateSingle(data, size, asn::der::Rules::BER);
  asn::CertificateValue cert;
  if (cert.Decode(data, size)) {
    asn::der::Bytes back = cert.Encode();
    // The size is compared before the bytes, so memcmp stays inside both buffers.
    if (back.size() != size || memcmp(back.data(), data, size) != 0) abort();
    asn::Certificate obj;
    PKIBlob in = {size, const_cast<BYTE*>(data)};
    // The object lives on the stack. This extra reference keeps balanced AddRef and Release calls
    // during the reading from bringing the count to zero and deleting it.
    obj.AddRef();
    if (obj.Decode(&in) == 0) ReadCertificate(&obj);
  }
  asn::NameValue name;
  if (name.Decode(data, size)) {
    asn::WString text = name.Text();
    asn::NameValue again;
    // The text made from a decoded name is fed to the text parser. Its result is not compared, so
    // this adds coverage rather than a round-trip check.
    again.ParseText(text);
  }
  ReadCms(data, size);
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  ReadPrivateKey(in);
  ReadKeyInfo(data, size, in);
  ReadAttributeValue(data, size, in);
  CheckDataStructure(data, size);
  FuzzRevocation(data, size);
  FuzzTimeStampAndRequest(data, size);
  ReadEnvelope(data, size);
  FuzzPublicKeyInfo(data, size);
  FuzzCaMessages(data, size);
  FuzzKeyContainer(data, size);
  FuzzSignerValidation(data, size);
  FuzzSplitAndMessages(data, size);
  FuzzCertificateSetters(data, size);
  FuzzRecipientRecord(data, size);
  FuzzDenseKeys(data, size);
  FuzzCanonicalAndNames(data, size);
  FuzzDenseCertificate(data, size);
  return 0;
}
