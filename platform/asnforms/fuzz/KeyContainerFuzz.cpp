// Fuzz input as a PFX (PKCS #12) container: decoded, its integrity code
// checked, every key and certificate read with and without a password, and
// its key attribute word.
// A key list that takes the keys reads them back as well. Then as the
// system's own key container, decoded and opened, and as the key encoding
// inside it (what a legacy key blob decrypts to), with its attributes by
// number and by OID.

#include "Pfx.h"
#include "PrivateKey.h"

void FuzzKeyContainer(const uint8_t* data, size_t size) {
  IPKIKeyContainerV2* pfx = nullptr;
  if (asn::CreatePfx(PKI_IID_PFX, (void**)&pfx) != 0) return;
  PKIBlob in = {size, const_cast<BYTE*>(data)};
  if (pfx->Decode(&in) == 0) {
    DWORD mac = 0;
    pfx->HasMac(&mac);
    pfx->VerifyMac("fuzz");
    asn::Ref<asn::PrivateKey> list(new asn::PrivateKey);
    for (const char* password : {"fuzz", (const char*)nullptr}) {
      // Bounded: a PFX of this size holds few bags.
      for (DWORD i = 0; i < 8; ++i) {
        IPKIPrivateKey* key = nullptr;
        DWORD hasId = 0;
        BYTE id[32];
        DWORD r = pfx->GetKey(password, i, &key, &hasId, id);
        if (key) {
          list->AddEntry(key, hasId ? id : nullptr);
          key->Release();
        }
        PKIBlob cert = {0, nullptr};
        DWORD c = pfx->GetCertificate(password, i, &cert);
        if (c == 0) {
          list->AddCertificate(&cert);
          asn::FreeLibraryBlob(&cert);
        }
        if (r == PKI_E_INDEX && c == PKI_E_INDEX) break;
      }
    }
    PKIBlob out = {0, nullptr};
    if (pfx->Encode(&out) == 0) asn::FreeLibraryBlob(&out);
    // The key attribute word its key bags carry.
    IPKIPfxKeyAttributes* words = nullptr;
    ULONGLONG word = 0;
    if (pfx->QueryInterface(PKI_IID_PFX_KEY_ATTRIBUTES, (void**)&words) == 0) {
      words->GetKeyAttributeWord(&word);
      words->Release();
    }
  }
  pfx->Release();

  IPKIKeyContainer* own = nullptr;
  if (asn::CreateNationalContainer(PKI_IID_KEY_CONTAINER, (void**)&own) != 0) return;
  if (own->Decode(&in) == 0) {
    IPKIPrivateKey* key = nullptr;
    if (own->Decrypt("fuzz", 1, &key) == 0) key->Release();
    PKIBlob out = {0, nullptr};
    if (own->Encode(&out) == 0) asn::FreeLibraryBlob(&out);
  }
  own->Release();

  asn::Ref<asn::PrivateKey> body(new asn::PrivateKey);
  if (body->DecodeKeyBody(&in) == 0) {
    PKIBlob value = {0, nullptr};
    for (DWORD number = 1; number <= 9; ++number)
      if (body->GetAttribute(number, &value) == 0) asn::FreeLibraryBlob(&value);
    // Attributes by OID, of the object and of its first entries.
    for (const char* oid : {"1.3.6.1.4.1.19398.2.12.1", "1.3.6.1.4.1.19398.2.12.2"}) {
      if (body->GetOidAttribute(oid, &value) == 0) asn::FreeLibraryBlob(&value);
      IPKIKeyEntryAttributes* entries = nullptr;
      if (body->QueryInterface(PKI_IID_KEY_ENTRY_ATTRIBUTES, (void**)&entries) != 0) continue;
      for (DWORD i = 0; i < 4; ++i)
        if (entries->GetEntryAttribute(i, oid, &value) == 0) asn::FreeLibraryBlob(&value);
      entries->Release();
    }
    asn::SecretBytes again;
    body->EncodeBody(again);
  }
}
