// Opening an envelope with a content-encryption key the caller already
// has, and choosing the content cipher of a new envelope.

#include "formats/envelopes/Envelope.h"

using namespace spkicms;
using namespace spkienv;

namespace {

// The content of an envelope whose key `setKey` provides: decrypted, its
// padding checked whole and dropped by the content cipher, GOST 28147 data
// taken out of its data object.
template <class SetKey>
BOOL DecryptWithKey(SPKIFormats* f, IPKIEnvelopedData* pEnvelopedData, SetKey setKey, BOOL* pbSigned,
                    Blob* pContent) {
  // The cipher is read before decryption because it decides the clean-up afterwards: padding
  // removal for the block ciphers, unwrapping for GOST 28147 data.
  DWORD cipher = 0;
  if (pEnvelopedData->GetContentEncryptionKind(&cipher) != 0) return FALSE;
  Blob plain = {0, nullptr};
  int kind = -1;
  if (!DecryptContent(f, pEnvelopedData, setKey, &plain, &kind)) return FALSE;
  // This range test relies on the numeric order of the constants: any kind between these two is
  // treated as a padded block cipher.
  if (cipher >= PKI_CIPHER_DES_EDE3 && cipher <= PKI_CIPHER_AES256) {
    size_t length = 0;
    // On success length receives the size without padding. With a 16-byte AES block, 40 bytes of
    // content decrypt to 48 and length becomes 40. On failure the plaintext is freed and none of
    // it reaches the caller.
    if (!CheckPadding(plain.data, plain.length, BlockOfKind(cipher), &length)) {
      f->FreeBlob(&plain);
      return FALSE;
    }
    // Must run before plain.length is shortened, since the old length tells how many padding bytes
    // to wipe, 8 in that example.
    ov::SecureWipe(plain.data + length, plain.length - length);
    plain.length = (DWORD)length;
  }
  // Signed content (kind 1) skips this step and is returned as decrypted.
  if (kind == 0 && cipher == PKI_CIPHER_GOST28147) {
    PKIRef<IPKIDataContent> data;
    PKIBlob in = {plain.length, plain.data};
    PKIBlob out = {0, nullptr};
    IPKIFormatsLibrary* lib = f->GetPKIInterface();
    BOOL ok = lib && lib->CreateInstance(PKI_CLASS_DATA_CONTENT, PKI_IID_DATA_CONTENT, data.outVoid()) == 0 && data &&
              data->Decode(&in) == 0 && data->GetData(&out) == 0;
    // The input blob only borrows this buffer, so it is released after Decode and GetData have
    // run, whether or not they succeeded.
    f->FreeBlob(&plain);
    if (!ok) return FALSE;
    plain.length = out.length;
    plain.data = out.data;
  }
  // The outputs are written only once everything has succeeded, so on failure *pbSigned keeps the
  // caller's value and *pContent stays as the callers cleared it.
  if (pbSigned) *pbSigned = kind == 1;
  *pContent = plain;
  return TRUE;
}

}  // namespace

BOOL SPKIFormats::DecryptEnvelopedContent(IPKIEnvelopedData* pEnvelopedData, const Blob* pKey, BOOL* pbSigned,
                                          Blob* pContent) {
  if (!pEnvelopedData || !pKey || !pKey->data || !pContent) return FALSE;
  pContent->length = 0;
  pContent->data = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    auto setKey = [&] { return pEnvelopedData->SetContentEncryptionKey(pKey->data, pKey->length); };
    return DecryptWithKey(this, pEnvelopedData, setKey, pbSigned, pContent);
  });
}

BOOL SPKIFormats::DevelopEnvelopedDataWithPassword(IPKIEnvelopedData* pEnvelopedData, LPCSTR pszPassword,
                                                   BOOL* pbSigned, Blob* pContent) {
  if (!pEnvelopedData || !pszPassword || !pContent || !m_pLibrary) return FALSE;
  pContent->length = 0;
  pContent->data = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Only the way the key is obtained differs from DecryptEnvelopedContent; decryption and
    // padding checks are shared.
    auto unwrap = [&] { return pEnvelopedData->UnwrapPassword(pszPassword); };
    return DecryptWithKey(this, pEnvelopedData, unwrap, pbSigned, pContent);
  });
}

// Answers only whether the key is accepted and the content kind is recognised; the kind itself is
// not returned.
BOOL SPKIFormats::GetEnvelopedContentType(IPKIEnvelopedData* pEnvelopedData, const Blob* pKey) {
  if (!pEnvelopedData || !pKey || !pKey->data) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return pEnvelopedData->SetContentEncryptionKey(pKey->data, pKey->length) == 0 &&
           ContentKind(pEnvelopedData) >= 0;
  });
}

BOOL SPKIFormats::SetContentEncryptionAlgorithm(IPKIEnvelopedData* pEnvelopedData, DWORD dwKind, const BYTE* pSBox) {
  if (!pEnvelopedData) return FALSE;
  // Kind 2, which the CA messages name, is GOST 28147 as well.
  if (dwKind == 2) dwKind = PKI_CIPHER_GOST28147;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // These two kinds are set through a separate interface, so the call fails if the object does
    // not offer it. pSBox is not used on this path.
    if (dwKind == 8 || dwKind == 9) {
      PKIRef<IPKIEnvelopedDataCiphers> ciphers;
      return pEnvelopedData->QueryInterface(PKI_IID_ENVELOPED_DATA_CIPHERS, ciphers.outVoid()) == 0 &&
             ciphers->SetExtendedContentCipher(dwKind, 0, 0) == 0;
    }
    return pEnvelopedData->SetContentEncryptionAlgorithm(dwKind, pSBox, 0) == 0;
  });
}
