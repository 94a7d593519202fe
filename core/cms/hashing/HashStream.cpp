// ov: own unit (file-local names shared with other files)
#include "cms/hashing/HashStream.h"

#include <mutex>
#include <new>

#include "frame/CtxRegistriesStartup.h"
#include "ovsign.h"
#include "providers/CSP.h"
#include "providers/CSPParametersData.h"
#include "providers/ProviderStartup.h"

namespace {


// The registry's item for one stream. Its address is the handle callers get, and it is looked up
// in the registry before each use.
class HashStreamObject : public OVObject {
 public:
  // A caller may hand one context to two threads: the provider state is fed
  // and ended by one at a time.
  std::mutex lock;
  // Null means there is no provider state to use. It is tested under the lock, since another
  // thread may have ended the stream while this one waited.
  HANDLE hState = nullptr;
  ~HashStreamObject() override { Drop(); }
  // Drop releases the provider state; the facade's end does that.
  void Drop() {
    CSP* pCSP = ProviderFacades::National();
    if (hState != nullptr && pCSP != nullptr) {
      // The provider's end call wants room for a hash; this one is discarded.
      BYTE bHash[kHashStreamSize];
      pCSP->GOST34311HashDataEnd(bHash, &hState);
    }
    hState = nullptr;
  }
};

// Holds a reference on a registered stream for one call.
class StreamHold {
 public:
  // A null object stands for a missing registry or an unknown handle, so callers test get() before
  // using it.
  explicit StreamHold(void* hStream) {
    HandleRegistry* pRegistry = HashStreamRegistry();
    m_pObject = pRegistry ? static_cast<HashStreamObject*>(pRegistry->AcquireItem(hStream)) : nullptr;
  }
  ~StreamHold() { HandleRegistry::Release(m_pObject); }
  // A copy would release the same reference twice.
  StreamHold(const StreamHold&) = delete;
  StreamHold& operator=(const StreamHold&) = delete;
  HashStreamObject* get() const { return m_pObject; }

 private:
  HashStreamObject* m_pObject;
};

} // namespace

DWORD HashStreamBegin(const BYTE* pSBox, void** phStream) {
  HandleRegistry* pRegistry = HashStreamRegistry();
  CSP* pCSP = ProviderFacades::National();
  if (pRegistry == nullptr || pCSP == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (phStream == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  HashStreamObject* pStream = new (std::nothrow) HashStreamObject();
  if (pStream == nullptr)
    return OV_ERROR_MEMORY;
  const BYTE* pUsed = pSBox ? pSBox : g_bStandardSBoxes[0];
  // The null argument is the start vector, left at its zero default.
  if (pCSP->GOST34311HashDataBegin(pUsed, nullptr, &pStream->hState) != CSP_OK) {
    delete pStream;
    return OV_ERROR_CRYPTO;
  }
  // Until Add succeeds the object belongs to this function. Deleting it also ends the provider
  // state through the destructor, and *phStream is written only on success.
  if (!pRegistry->Add(pStream)) {
    delete pStream;
    return OV_ERROR_MEMORY;
  }
  *phStream = pStream;
  return 0;
}

DWORD HashStreamContinue(void* hStream, const BYTE* pData, DWORD dwLength) {
  // Declared before the lock guard, so the mutex is unlocked before the reference that keeps its
  // object alive is given up.
  StreamHold hold(hStream);
  CSP* pCSP = ProviderFacades::National();
  if (hold.get() == nullptr || pCSP == nullptr || (pData == nullptr && dwLength != 0))
    return OV_ERROR_BAD_PARAMETER;
  {
    std::lock_guard<std::mutex> lock(hold.get()->lock);
    if (hold.get()->hState == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    // An empty piece succeeds without reaching the provider, which is why null data with length 0
    // is accepted.
    if (dwLength == 0 || pCSP->GOST34311HashDataContinue(pData, dwLength, &hold.get()->hState) == CSP_OK)
      return 0;
  }
  // Runs after the inner block has released the mutex; hold keeps the object alive until the
  // return. Later calls with this handle get OV_ERROR_BAD_PARAMETER.
  HashStreamFree(hStream);
  return OV_ERROR_CRYPTO;
}

DWORD HashStreamEnd(void* hStream, BYTE* pHash) {
  DWORD r = 0;
  {
    StreamHold hold(hStream);
    CSP* pCSP = ProviderFacades::National();
    if (hold.get() == nullptr || pCSP == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    std::lock_guard<std::mutex> lock(hold.get()->lock);
    if (hold.get()->hState == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    // A null pHash is an error but still falls through to the free below, where dropping the
    // object ends the provider state.
    if (pHash == nullptr)
      r = OV_ERROR_BAD_PARAMETER;
    else if (pCSP->GOST34311HashDataEnd(pHash, &hold.get()->hState) != CSP_OK)
      r = OV_ERROR_CRYPTO;
  }
  HashStreamFree(hStream);
  return r;
}

void HashStreamFree(void* hStream) {
  HandleRegistry* pRegistry = HashStreamRegistry();
  if (pRegistry != nullptr)
    pRegistry->Remove(hStream);
}
