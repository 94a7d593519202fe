// ov: own unit (file-local names shared with other files)
// Recipients handled one by one as encoded records: decoding a record,
// handing it to an envelope, taking out the record of a certificate; the
// password option; and readying an opened envelope for new content under
// its key.

#include "formats/envelopes/Envelope.h"

using namespace spkicms;
using namespace spkienv;

namespace {

// The library from which envelopes take and give recipient records.
constexpr ULONGLONG kRecipientRecordVersion = 270;

bool LibraryAtLeast(IPKIFormatsLibrary* pLibrary, ULONGLONG version) {
  ULONGLONG have = 0;
  return pLibrary && pLibrary->GetVersion(&have) == 0 && have >= version;
}

bool Ciphers(IPKIEnvelopedData* pEnvelopedData, PKIRef<IPKIEnvelopedDataCiphers>& out) {
  return pEnvelopedData->QueryInterface(PKI_IID_ENVELOPED_DATA_CIPHERS, out.outVoid()) == 0 && out;
}

}  // namespace

BOOL SPKIFormats::PrepareEnvelopedDataForAppend(IPKIEnvelopedData* pEnvelopedData) {
  if (!pEnvelopedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL { return pEnvelopedData->PrepareForContent() == 0; });
}

// The password option: the envelope is for the password alone afterwards.
BOOL SPKIFormats::SetEnvelopedDataOption(IPKIEnvelopedData* pEnvelopedData, LPCSTR pszValue) {
  if (!pEnvelopedData || !pszValue || !LibraryAtLeast(m_pLibrary, kRecipientRecordVersion)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL { return pEnvelopedData->SetOption(pszValue) == 0; });
}

BOOL SPKIFormats::CreateRecipientObject(const Blob* pEncoded, IPKIRecipientInfo** ppObject) {
  if (ppObject) *ppObject = nullptr;
  if (!pEncoded || !pEncoded->data || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIRecipientInfo> object;
    if (m_pLibrary->CreateInstance(PKI_CLASS_RECIPIENT_INFO, PKI_IID_RECIPIENT_INFO, object.outVoid()) != 0 ||
        !object || !DecodeObject(object.get(), pEncoded))
      return FALSE;
    if (ppObject) *ppObject = object.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::SetEnvelopedDataValue(IPKIEnvelopedData* pEnvelopedData, IPKIRecipientInfo* pObject) {
  if (!pEnvelopedData || !pObject || !LibraryAtLeast(m_pLibrary, kRecipientRecordVersion)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIEnvelopedDataCiphers> ed;
    return Ciphers(pEnvelopedData, ed) && ed->AddRecipient(pObject) == 0;
  });
}

BOOL SPKIFormats::GetRecipientDataForCertificate(IPKIEnvelopedData* pEnvelopedData, IPKICertificate* pCertificate,
                                                 IPKIRecipientInfo** ppObject) {
  if (ppObject) *ppObject = nullptr;
  if (!pEnvelopedData || !ppObject || !LibraryAtLeast(m_pLibrary, kRecipientRecordVersion)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIEnvelopedDataCiphers> ed;
    if (!Ciphers(pEnvelopedData, ed)) return FALSE;
    if (!pCertificate) return ed->GetRecipient(nullptr, nullptr, nullptr, ppObject) == 0;
    std::wstring issuer;
    BYTE serial[20], keyId[32];
    if (!IssuerText(pCertificate, issuer) || pCertificate->GetSerialNumber(serial) != 0) return FALSE;
    // A certificate without a key identifier is found by issuer and serial.
    bool hasKeyId = SubjectKeyId(pCertificate, keyId);
    return ed->GetRecipient(issuer.c_str(), serial, hasKeyId ? keyId : nullptr, ppObject) == 0;
  });
}

BOOL SPKIFormats::GetExtendedObjectValue(IPKIUnknown* pObject, ULONGLONG* pqwValue) {
  if (!pObject) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIEnvelopedDataValue> valued;
    ULONGLONG value = 0;
    if (pObject->QueryInterface(PKI_IID_ENVELOPED_DATA_VALUE, valued.outVoid()) != 0 || !valued ||
        valued->GetExtendedValue(&value) != 0)
      return FALSE;
    if (pqwValue) *pqwValue = value;
    return TRUE;
  });
}
