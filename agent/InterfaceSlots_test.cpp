// The slot orders the manager, the listeners and libtlsaux rely on: each
// operation at its fixed position of its interface.

#include <gtest/gtest.h>

#include "IOVSignAgent.h"
#include "OVHTTPWebServer.h"
#include "OVSignAgent.h"
#include "RPCServer.h"
#include "VirtualSlot.h"
#include "tlsaux/tlsaux.h"

namespace {

using ovtest::VirtualSlot;

// Callers reach these functions by their place in the virtual table, so adding, removing or moving
// a virtual declaration would make them call another function with no error from the compiler.
// This test turns such a shift into a failure that names the operation.
TEST(AgentInterfaces, OperationsKeepTheirSlots) {
  // Expected numbers count every virtual entry, and a virtual destructor takes two of them in the
  // Itanium C++ ABI. IOVSignAgent has four operations in slots 0 to 3 and its destructor in 4 and
  // 5, so the next base's first operation lands in OVSignAgent at 6. IRPCServerDelegate has a
  // non-virtual destructor, which takes none, and its own operations start at 0.
  const struct {
    const char* name;
    // Both numbers count table entries from zero, not bytes.
    long slot, expected;
  } rows[] = {
      {"IOVSignAgent::Release", VirtualSlot(&IOVSignAgent::Release), 0},
      {"IOVSignAgent::IsRunning", VirtualSlot(&IOVSignAgent::IsRunning), 1},
      {"IOVSignAgent::Start", VirtualSlot(&IOVSignAgent::Start), 2},
      {"IOVSignAgent::Stop", VirtualSlot(&IOVSignAgent::Stop), 3},
      {"OVSignAgent::IsClientAllowed", VirtualSlot(&OVSignAgent::IsClientAllowed), 6},
      {"OVSignAgent::IsSiteTrusted", VirtualSlot(&OVSignAgent::IsSiteTrusted), 7},
      {"IRPCServerDelegate::IsClientAllowed", VirtualSlot(&IRPCServerDelegate::IsClientAllowed), 0},
      {"IRPCServerDelegate::IsSiteTrusted", VirtualSlot(&IRPCServerDelegate::IsSiteTrusted), 1},
      {"RPCServer::OnEvent", VirtualSlot(&RPCServer::OnEvent), 0},
      {"RPCServer::Release", VirtualSlot(&RPCServer::Release), 3},
      {"RPCServer::IsCharsetAllowed", VirtualSlot(&RPCServer::IsCharsetAllowed), 8},
      {"IOVHTTPWebServer::Stop", VirtualSlot(&IOVHTTPWebServer::Stop), 3},
      {"IOVHTTPWebServerConnection::GetResponse", VirtualSlot(&IOVHTTPWebServerConnection::GetResponse), 1},
      {"IOVHTTPWebRequest::GetHeaderValue", VirtualSlot(&IOVHTTPWebRequest::GetHeaderValue), 6},
      {"IOVHTTPWebRequest::GetLocalPort", VirtualSlot(&IOVHTTPWebRequest::GetLocalPort), 15},
      {"IOVHTTPWebResponse::SetStatus", VirtualSlot(&IOVHTTPWebResponse::SetStatus), 6},
      {"ISSLContext::UseCertificateFile", VirtualSlot(&ISSLContext::UseCertificateFile), 5},
      {"ISSLContext::UsePrivateKeyFile", VirtualSlot(&ISSLContext::UsePrivateKeyFile), 6},
      {"ISSLContext::GetNativeContext", VirtualSlot(&ISSLContext::GetNativeContext), 7},
      {"ISSLKeyManager::Release", VirtualSlot(&ISSLKeyManager::Release), 0},
      {"ISSLKeyManager::FreeBuffer", VirtualSlot(&ISSLKeyManager::FreeBuffer), 1},
      {"ISSLKeyManager::BuildKeyFile", VirtualSlot(&ISSLKeyManager::BuildKeyFile), 2},
      {"ISSLKeyManager::GenerateKey", VirtualSlot(&ISSLKeyManager::GenerateKey), 4},
      {"ISSLKeyManager::IssueCertificate", VirtualSlot(&ISSLKeyManager::IssueCertificate), 5},
      {"ISSLKeyManager::IsCertificateInStore", VirtualSlot(&ISSLKeyManager::IsCertificateInStore), 6},
      {"ISSLKeyManager::ImportCertificate", VirtualSlot(&ISSLKeyManager::ImportCertificate), 7},
      {"ISSLKeyManager::DeleteCertificate", VirtualSlot(&ISSLKeyManager::DeleteCertificate), 8},
      {"ISSLKeyManager::IsFirefoxInstalled", VirtualSlot(&ISSLKeyManager::IsFirefoxInstalled), 9},
      {"ISSLKeyManager::DeleteFirefoxCertificate", VirtualSlot(&ISSLKeyManager::DeleteFirefoxCertificate), 14},
      {"ISSLKeyManager::GetCertificateValidity", VirtualSlot(&ISSLKeyManager::GetCertificateValidity), 16},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run lists each shifted operation; a run
  // of neighbouring failures points to a single inserted or removed declaration above them.
  for (const auto& row : rows)
    EXPECT_EQ(row.slot, row.expected) << row.name;
}

}  // namespace
