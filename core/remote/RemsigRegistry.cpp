/*
 * Keeps one token for each client id in a table of reference-counted records looked up by name.
 * Storing a token updates the client's record or adds a new one, and reading copies the token out,
 * so callers never hold a pointer into a record. The registry's lock covers only setup and
 * teardown, while each record guards its token text with its own lock. Before Initialize and after
 * Finalize, the token calls and Remove return OV_ERROR_NOT_INITIALIZED.
 */
#include "remote/RemsigRegistry.h"

#include <string.h>

#include <new>

#include "ovsign.h"

namespace {

void OnAdd(void* pValue) {
  static_cast<RemsigClientSession*>(pValue)->AddRef();
}

void OnRelease(void* pValue) {
  static_cast<RemsigClientSession*>(pValue)->Release();
}

}  // namespace

// The count is returned from a local, since the members are gone once the record deletes itself.
ULONGLONG RemsigClientSession::Release() {
  const ULONGLONG n = --m_qwRefs;
  if (n == 0)
    delete this;
  return n;
}

void RemsigClientSession::SetClientId(const char* pszClientId) {
  if (pszClientId == nullptr)
    return;
  // Looking one character past the limit is enough to detect an overlong id, which leaves the
  // stored one unchanged.
  const size_t n = strnlen(pszClientId, REMSIG_CLIENT_ID_CHARS + 1);
  if (n > REMSIG_CLIENT_ID_CHARS)
    return;
  memcpy(m_szClientId, pszClientId, n);
  m_szClientId[n] = '\0';
}

void RemsigClientSession::SetToken(const char* pszToken) {
  if (pszToken == nullptr)
    return;
  const size_t n = strnlen(pszToken, REMSIG_TOKEN_CHARS + 1);
  if (n > REMSIG_TOKEN_CHARS)
    return;
  std::lock_guard<std::mutex> lock(m_tokenLock);
  memcpy(m_szToken, pszToken, n);
  m_szToken[n] = '\0';
}

// Copies the whole array whatever the token's length, so pszToken must have room for sizeof
// m_szToken bytes.
void RemsigClientSession::CopyToken(char* pszToken) {
  std::lock_guard<std::mutex> lock(m_tokenLock);
  memcpy(pszToken, m_szToken, sizeof m_szToken);
}

DWORD RemsigClientRegistry::Initialize() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_bInitialized.load())
    return 0;
  m_table.emplace();
  m_table->SetCallbacks(OnAdd, OnRelease);
  // Set last, so that a caller who sees the flag finds the table with its callbacks in place.
  m_bInitialized.store(true);
  return 0;
}

void RemsigClientRegistry::Finalize() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_bInitialized.load())
    return;
  m_bInitialized.store(false);
  m_table.reset();
}

// With a null pszToken this only tests whether the client is known.
DWORD RemsigClientRegistry::GetToken(const char* pszClientId, char* pszToken) {
  if (!m_bInitialized.load())
    return OV_ERROR_NOT_INITIALIZED;
  if (pszClientId == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  void* pValue = nullptr;
  if (!m_table->FindByName(pszClientId, 0, &pValue) || pValue == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  RemsigClientSession* pSession = static_cast<RemsigClientSession*>(pValue);
  if (pszToken != nullptr)
    pSession->CopyToken(pszToken);
  // Gives back the reference taken for this lookup; the record may end here if it was removed
  // meanwhile.
  pSession->Release();
  return 0;
}

DWORD RemsigClientRegistry::SetToken(const char* pszClientId, const char* pszToken) {
  if (!m_bInitialized.load())
    return OV_ERROR_NOT_INITIALIZED;
  if (pszClientId == nullptr || strnlen(pszClientId, REMSIG_CLIENT_ID_CHARS + 1) > REMSIG_CLIENT_ID_CHARS)
    return OV_ERROR_BAD_PARAMETER;
  // A missing token or one of another length counts as success, keeps the stored token and creates
  // no record.
  if (pszToken == nullptr || strnlen(pszToken, REMSIG_TOKEN_CHARS + 1) != REMSIG_TOKEN_CHARS)
    return 0;
  void* pValue = nullptr;
  if (m_table->FindByName(pszClientId, 0, &pValue) && pValue != nullptr) {
    RemsigClientSession* pSession = static_cast<RemsigClientSession*>(pValue);
    pSession->SetToken(pszToken);
    pSession->Release();
    return 0;
  }
  RemsigClientSession* pSession = new (std::nothrow) RemsigClientSession();
  if (pSession == nullptr)
    return OV_ERROR_MEMORY;
  // The texts go in before the record is shared, so that no lookup sees it
  // empty.
  pSession->SetClientId(pszClientId);
  pSession->SetToken(pszToken);
  BOOL bExisted = FALSE;
  if (!m_table->AddIfAbsentByName(pszClientId, pSession, &bExisted)) {
    // The table did not take the record, so it is deleted directly and not through its count.
    delete pSession;
    if (!bExisted)
      return OV_ERROR_MEMORY;
    // Another thread registered the client meanwhile: its record takes the
    // token.
    return SetToken(pszClientId, pszToken);
  }
  return 0;
}

DWORD RemsigClientRegistry::Remove(const char* pszClientId) {
  if (!m_bInitialized.load())
    return OV_ERROR_NOT_INITIALIZED;
  if (pszClientId == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  return m_table->RemoveByName(pszClientId) ? 0 : OV_ERROR_BAD_PARAMETER;
}
