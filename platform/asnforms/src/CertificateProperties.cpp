// Integers a caller keeps on a certificate by key, and the attached issuer
// certificate under key 4. The issuer is held by reference, so the address
// handed out as its value stays valid while it is attached.

#include <cstdint>
#include <mutex>

#include "Certificate.h"

namespace asn {

namespace {

std::mutex s_properties;

}  // namespace

DWORD Certificate::GetProperty(DWORD key, ULONGLONG* value) {
  if (!value) return PKI_E_INVALID_ARG;
  std::lock_guard<std::mutex> lock(s_properties);
  if (key == PKI_PROPERTY_ISSUER) {
    *value = m_issuer ? (ULONGLONG)(uintptr_t) static_cast<IPKICertificate*>(m_issuer) : 0;
    return PKI_OK;
  }
  auto found = m_properties.find(key);
  *value = found == m_properties.end() ? 0 : found->second;
  return PKI_OK;
}

DWORD Certificate::SetProperty(DWORD key, ULONGLONG value) {
  if (key == PKI_PROPERTY_ISSUER) return PKI_E_INVALID_ARG;
  return Guarded([&]() -> DWORD {
    std::lock_guard<std::mutex> lock(s_properties);
    m_properties[key] = value;
    return PKI_OK;
  });
}

DWORD Certificate::AttachIssuer(IPKICertificate* issuer) {
  Certificate* c = nullptr;
  if (issuer) {
    c = dynamic_cast<Certificate*>(issuer);
    if (!c) return PKI_E_INVALID_ARG;
    if (!c->m_decoded) return PKI_E_EMPTY;
    // A self-signed certificate is its own issuer: no reference to itself,
    // or it would never be freed.
    if (c != this) c->AddRef();
  }
  Certificate* old = nullptr;
  bool cycle = false;
  {
    std::lock_guard<std::mutex> lock(s_properties);
    // Cross-certified authorities issue each other: an issuer whose own
    // attached issuers lead back here would hold this certificate in a cycle
    // of references that is never freed.
    for (Certificate* p = c; c != this && p != nullptr && !cycle; p = p->m_issuer) {
      cycle = p == this;
      if (p->m_issuer == p) break;
    }
    if (!cycle) {
      old = m_issuer;
      m_issuer = c;
    }
  }
  if (cycle) {
    c->Release();
    return PKI_E_INVALID_ARG;
  }
  // Released outside the lock: the old issuer's destructor takes it.
  if (old && old != this) old->Release();
  return PKI_OK;
}

DWORD Certificate::SetPairValue(ULONGLONG first, ULONGLONG second) {
  std::lock_guard<std::mutex> lock(s_properties);
  m_pair[0] = first;
  m_pair[1] = second;
  return PKI_OK;
}

DWORD Certificate::GetPairValue(ULONGLONG* first, ULONGLONG* second) {
  if (!first || !second) return PKI_E_INVALID_ARG;
  std::lock_guard<std::mutex> lock(s_properties);
  *first = m_pair[0];
  *second = m_pair[1];
  return PKI_OK;
}

}  // namespace asn
