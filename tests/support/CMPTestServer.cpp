// The test CMP server (CMPTestServer.h).
// ov: own unit

#include "CMPTestServer.h"

namespace ovtest {

std::unique_ptr<CMPTestAuthority> CMPTestAuthority::Make(CMPTestKeyKind kind, SPKIFormats* pFormats,
                                                         const std::string& dnsName, std::string* pWhy) {
  (void)kind;
  (void)pFormats;
  (void)dnsName;
  if (pWhy) *pWhy = "not built yet";
  return nullptr;
}

void CMPTestAuthority::Revoke(const CMPBytes& certificate, int reason) {
  (void)certificate;
  (void)reason;
}

CMPTestServer::CMPTestServer(CMPTestAuthority* pAuthority) : m_pAuthority(pAuthority) {}
CMPTestServer::~CMPTestServer() = default;

void CMPTestServer::SetHandler(uint32_t type, CMPTestHandler handler) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_handlers.emplace_back(type, std::move(handler));
}
void CMPTestServer::SetRawHandler(CMPTestRawHandler handler) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_rawHandler = std::move(handler);
}
void CMPTestServer::SetFault(CMPTestFault fault, uint32_t status, int count) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_fault = fault;
  m_faultStatus = status;
  m_faultCount = count;
}
void CMPTestServer::AddCertificate(const CMPBytes& der) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_certificates.push_back(der);
}
std::vector<CMPBytes> CMPTestServer::Certificates() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_certificates;
}
std::vector<CMPBytes> CMPTestServer::FindCertificates(const std::function<bool(const CMPBytes&)>& match) const {
  std::vector<CMPBytes> out;
  for (const CMPBytes& c : Certificates())
    if (match(c)) out.push_back(c);
  return out;
}
std::vector<CMPTestRequest> CMPTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests;
}
int CMPTestServer::HTTPRequestCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_httpRequests;
}
CMPBytes CMPTestServer::Message(uint32_t type, uint32_t second, const CMPBytes& data) {
  CMPBytes out(8);
  for (int i = 0; i < 4; ++i) {
    out[i] = (uint8_t)(type >> (8 * i));
    out[4 + i] = (uint8_t)(second >> (8 * i));
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
CMPBytes CMPTestServer::DataContentInfo(const CMPBytes& content) {
  (void)content;
  return {};
}
void CMPTestServer::Serve() {}
void CMPTestServer::Answer(int socket) { (void)socket; }
CMPBytes CMPTestServer::Reply(const std::string& path, const CMPBytes& body) {
  (void)path;
  (void)body;
  return {};
}
CMPBytes CMPTestServer::Protect(const CMPTestReply& reply, const CMPTestRequest& request, CMPTestFault fault) {
  (void)reply;
  (void)request;
  (void)fault;
  return {};
}

}  // namespace ovtest
