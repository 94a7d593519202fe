/*
 * Starts the key-media layer on the first reference and takes it down on the last.
 * KeyMediaInitialize makes the binding, the registry and the password caches in that order, and
 * counts the reference only once all of them stand. KeyMediaFinalize leaves the teardown to
 * DestroyAll when the count reaches 0.
 */
#include "keys/KeyMediaStartup.h"

#include <new>

#include "frame/LibraryState.h"
#include "keys/CAKMExtension.h"
#include "keys/KM.h"
#include "keys/KeyFileLists.h"
#include "keys/KeyMediaPasswordCache.h"
#include "keys/CurrentPrivateKey.h"

namespace {

DWORD s_dwKeyMediaRefCount = 0;
KM* s_pKM = nullptr;
CAKMExtension* s_pKMExtension = nullptr;

void DestroyAll() {
  // The null checks let this serve a start that failed halfway too. The binding goes last, so
  // tokenio stays loaded while the registry is released.
  if (s_pKMExtension != nullptr)
    s_pKMExtension->Release();
  s_pKMExtension = nullptr;
  DestroyKeyMediaPasswordCaches();
  ClearKeyFileLists();
  if (s_pKM != nullptr) {
    s_pKM->Unload();
    delete s_pKM;
  }
  s_pKM = nullptr;
}

} // namespace

DWORD KeyMediaInitialize(DWORD dwFlags) {
  // Software mode starts nothing and takes no reference.
  if ((dwFlags & OV_INIT_KEY_MEDIA_SOFTWARE) != 0)
    return 0;
  if (s_dwKeyMediaRefCount == 0) {
    s_pKM = new (std::nothrow) KM();
    if (s_pKM == nullptr || !s_pKM->Load()) {
      delete s_pKM;
      s_pKM = nullptr;
      return OV_ERROR_LOAD_LIBRARIES;
    }
    s_pKMExtension = new (std::nothrow) CAKMExtension();
    if (s_pKMExtension == nullptr || !CreateKeyMediaPasswordCaches()) {
      DestroyAll();
      return OV_ERROR_LOAD_LIBRARIES;
    }
  }
  s_dwKeyMediaRefCount++;
  return 0;
}

void KeyMediaFinalize() {
  if (s_dwKeyMediaRefCount == 0)
    return;
  if (--s_dwKeyMediaRefCount != 0)
    return;
  DestroyAll();
}

bool KeyMediaStarted() {
  return s_dwKeyMediaRefCount != 0;
}

KM* TheKM() {
  return s_pKM;
}

CAKMExtension* TheKMExtension() {
  return s_pKMExtension;
}

void ReleaseCurrentPrivateKey() { ResetCurrentPrivateKey(); }
