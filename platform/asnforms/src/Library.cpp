// The library's entry points and its main interface.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Certificate.h"
#include "CmsAttribute.h"
#include "CmsAttributes.h"
#include "CmsContentInfo.h"
#include "CmsDataContent.h"
#include "CmsSignedData.h"
#include "CmsSignerInfo.h"
#include "Name.h"
#include "Object.h"
#include "Sha1.h"
#include "Text.h"

namespace asn {

DWORD AllocLibraryBlob(PKIBlob* blob, ULONGLONG size) {
  if (!blob) return PKI_E_INVALID_ARG;
  if (size > 0x7FFFFFFF) return PKI_E_NO_MEMORY;
  void* p = calloc(1, size ? (size_t)size : 1);
  if (!p) return PKI_E_NO_MEMORY;
  blob->data = (BYTE*)p;
  blob->length = (DWORD)size;
  return PKI_OK;
}

void FreeLibraryBlob(PKIBlob* blob) {
  if (!blob || !blob->data) return;
  volatile BYTE* p = blob->data;
  for (DWORD i = 0; i < blob->length; ++i) p[i] = 0;
  free(blob->data);
  blob->data = nullptr;
  blob->length = 0;
}

DWORD BlobFromBytes(const uint8_t* p, size_t n, PKIBlob* out) {
  DWORD r = AllocLibraryBlob(out, n);
  if (r) return r;
  if (n) memcpy(out->data, p, n);
  return PKI_OK;
}

namespace {

// Key identifier of RFC 5280 4.2.1.2 method 1: SHA-1 over the key bits.
void KeyId(const BYTE* key, DWORD length, uint8_t digest[20]) { Sha1(key, length, digest); }

template <class T, class I>
DWORD Create(DWORD iid, void** out) {
  Ref<T> obj(new T);
  return obj->QueryInterface(iid, out);
}

class Library final : public IPKIFormatsLibrary {
 public:
  ULONG AddRef() override { return ++m_refs; }
  // The library object lives as long as the library; releases only count.
  ULONG Release() override { return m_refs > 0 ? --m_refs : 0; }
  DWORD QueryInterface(DWORD iid, void** out) override {
    if (!out) return PKI_E_INVALID_ARG;
    *out = nullptr;
    if (iid != PKI_IID_LIBRARY && iid != PKI_IID_UNKNOWN) return PKI_E_NO_INTERFACE;
    AddRef();
    *out = this;
    return PKI_OK;
  }

  DWORD GetVersion(ULONGLONG* version) override {
    if (!version) return PKI_E_INVALID_ARG;
    *version = PKI_LIBRARY_VERSION;
    return PKI_OK;
  }
  DWORD SetCSP(CSP* provider) override {
    m_csp = provider;
    return PKI_OK;
  }
  DWORD SetCSPI(CSPI* provider) override {
    m_cspi = provider;
    return PKI_OK;
  }
  DWORD AllocBlob(PKIBlob* blob, ULONGLONG size) override { return AllocLibraryBlob(blob, size); }
  DWORD FreeBlob(PKIBlob* blob) override {
    FreeLibraryBlob(blob);
    return PKI_OK;
  }
  DWORD MultiByteToWide(LPCSTR text, LPWSTR out, DWORD outChars) override {
    return Guarded([&]() -> DWORD {
      if (!text || !out || !outChars) return PKI_E_INVALID_ARG;
      WString w = FromCP1251(text);
      if (w.size() + 1 > outChars) return PKI_E_BUFFER_TOO_SMALL;
      memcpy(out, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
      return PKI_OK;
    });
  }
  DWORD WideToMultiByte(LPCWSTR text, LPSTR out, DWORD outBytes) override {
    return Guarded([&]() -> DWORD {
      if (!text || !out) return PKI_E_INVALID_ARG;
      return CopyText(ToCP1251(text), out, outBytes);
    });
  }
  DWORD CreateInstance(DWORD classId, DWORD iid, void** out) override {
    return Guarded([&]() -> DWORD {
      if (!out) return PKI_E_INVALID_ARG;
      *out = nullptr;
      switch (classId) {
        case PKI_CLASS_CERTIFICATE:
          return Create<Certificate, IPKICertificate2>(iid, out);
        case PKI_CLASS_NAME:
          return Create<Name, IPKIName>(iid, out);
        case PKI_CLASS_ATTRIBUTE:
          return Create<CmsAttribute, IPKIAttribute>(iid, out);
        case PKI_CLASS_ATTRIBUTES:
          return Create<CmsAttributes, IPKIAttributesEx>(iid, out);
        case PKI_CLASS_CONTENT_INFO:
          return Create<CmsContentInfo, IPKIContentInfo>(iid, out);
        case PKI_CLASS_DATA_CONTENT:
          return Create<CmsDataContent, IPKIDataContent>(iid, out);
        case PKI_CLASS_SIGNED_DATA:
          return Create<CmsSignedData, IPKISignedData>(iid, out);
        case PKI_CLASS_SIGNER_INFO:
          return Create<CmsSignerInfo, IPKISignerInfo>(iid, out);
        default:
          return PKI_E_NOT_SUPPORTED;
      }
    });
  }
  DWORD SplitName(LPCWSTR name, PKINameParts* parts) override {
    return Guarded([&] { return SplitNameParts(name, parts); });
  }
  DWORD ComposeName(const PKINameParts* parts, LPWSTR out, DWORD* chars) override {
    return Guarded([&]() -> DWORD {
      WString text;
      DWORD r = ComposeNameParts(parts, text);
      return r ? r : CopyWide(text, out, chars);
    });
  }
  DWORD RSAKeyIdentifier(const BYTE* key, DWORD length, uint32_t words[5]) override {
    if (!key || !length || !words) return PKI_E_INVALID_ARG;
    uint8_t d[20];
    KeyId(key, length, d);
    memcpy(words, d, 20);
    return PKI_OK;
  }
  DWORD ECDSAKeyIdentifier(const BYTE* key, DWORD length, BYTE id[32]) override {
    if (!key || !length || !id) return PKI_E_INVALID_ARG;
    memset(id, 0, 32);
    KeyId(key, length, id);
    return PKI_OK;
  }

  CSP* Csp() const { return m_csp; }
  CSPI* Cspi() const { return m_cspi; }

 private:
  std::atomic<ULONG> m_refs{0};
  CSP* m_csp = nullptr;
  CSPI* m_cspi = nullptr;
};

Library s_library;
std::mutex s_lock;
DWORD s_dwInitCount = 0;

}  // namespace

}  // namespace asn

OV_EXPORT DWORD PKIInitialize(void) {
  std::lock_guard<std::mutex> lock(asn::s_lock);
  ++asn::s_dwInitCount;
  return PKI_OK;
}

OV_EXPORT DWORD PKIGetInterface(IPKIFormatsLibrary** library) {
  if (!library) return PKI_E_INVALID_ARG;
  std::lock_guard<std::mutex> lock(asn::s_lock);
  *library = nullptr;
  if (asn::s_dwInitCount == 0) return PKI_E_EMPTY;
  asn::s_library.AddRef();
  *library = &asn::s_library;
  return PKI_OK;
}

OV_EXPORT DWORD PKIFinalize(void) {
  std::lock_guard<std::mutex> lock(asn::s_lock);
  if (asn::s_dwInitCount > 0 && --asn::s_dwInitCount == 0) {
    // Providers are not ours; forget them with the last user.
    asn::s_library.SetCSP(nullptr);
    asn::s_library.SetCSPI(nullptr);
  }
  return PKI_OK;
}
