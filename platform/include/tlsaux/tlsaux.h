#ifndef OV_PLATFORM_TLSAUX_H
#define OV_PLATFORM_TLSAUX_H

// libtlsaux: TLS for the signing agent's HTTPS listener (ISSLContext) and
// the manager's key and certificate work (ISSLKeyManager), over OpenSSL 3.
// Loaded by file name; its two exports are the factories below. The slot
// order of each interface is part of it.

#include <stddef.h>

#include "winport.h"

#define TLSAUX_API __attribute__((visibility("default")))

typedef DWORD SSL_CONTEXT_TYPE;
// A server context: TLS 1.2 at least, no client certificates unless asked.
#define SSL_CONTEXT_TYPE_SERVER 1
// Certificate and key file types of slots 5 and 6.
#define SSL_FILE_TYPE_PEM 1
// Verification modes of slot 2 (bits): ask the peer for a certificate,
// and refuse a peer without one.
#define SSL_VERIFY_MODE_PEER 1
#define SSL_VERIFY_MODE_REQUIRE 2

class ISSLContext {
 public:
  // 0: Release frees the context; 0.
  virtual DWORD Release() = 0;
  // 1: SetMode: 1 lets a write send part of its bytes. Nonzero on success.
  virtual BOOL SetMode(DWORD dwMode) = 0;
  // 2: SetVerifyMode: SSL_VERIFY_MODE_* bits (0: no client certificate).
  virtual BOOL SetVerifyMode(DWORD dwMode) = 0;
  // 3: LoadVerifyLocations: a PEM file of trusted CAs and/or a folder of
  // them (either may be null).
  virtual BOOL LoadVerifyLocations(const char* pszFile, const char* pszFolder) = 0;
  // 4: UseCertificateChainFile: the certificate and the chain after it from
  // one PEM file.
  virtual BOOL UseCertificateChainFile(const char* pszPath) = 0;
  // 5: UseCertificateFile: the first certificate of a file of the type.
  virtual BOOL UseCertificateFile(const char* pszPath, DWORD dwType) = 0;
  // 6: UsePrivateKeyFile: the private key of a file of the type; it must
  // belong to the certificate set before.
  virtual BOOL UsePrivateKeyFile(const char* pszPath, DWORD dwType) = 0;
  // 7: GetNativeContext: the OpenSSL SSL_CTX, owned by this object, for a
  // web server that does the TLS itself.
  virtual void* GetNativeContext() = 0;

 protected:
  virtual ~ISSLContext() = default;
};

// The subject of a key pair's request (slot 4 of ISSLKeyManager): texts
// NUL-terminated, an empty alternative name for none.
#define SSL_SUBJECT_VERSION 2
#define SSL_SUBJECT_COUNTRY_LENGTH 5
#define SSL_SUBJECT_NAME_LENGTH 65
#pragma pack(push, 1)
struct SSL_SUBJECT {
  ULONGLONG qwVersion;  // SSL_SUBJECT_VERSION
  char szCountry[SSL_SUBJECT_COUNTRY_LENGTH];
  char szCommonName[SSL_SUBJECT_NAME_LENGTH];
  char szOrganization[SSL_SUBJECT_NAME_LENGTH];
  char szOrganizationalUnit[SSL_SUBJECT_NAME_LENGTH];
  // "DNS:name" or "IP:address" entries, comma-separated.
  char szAlternativeName[SSL_SUBJECT_NAME_LENGTH];
  BYTE abPadding[7];
};
#pragma pack(pop)
static_assert(offsetof(SSL_SUBJECT, szCountry) == 8, "country at 8");
static_assert(offsetof(SSL_SUBJECT, szCommonName) == 13, "common name at 13");
static_assert(offsetof(SSL_SUBJECT, szOrganization) == 78, "organization at 78");
static_assert(offsetof(SSL_SUBJECT, szOrganizationalUnit) == 143, "unit at 143");
static_assert(offsetof(SSL_SUBJECT, szAlternativeName) == 208, "alternative name at 208");
static_assert(sizeof(SSL_SUBJECT) == 280, "280 bytes in all");

// Certificate types of slot 5: a CA that may sign server certificates for
// this machine only, and a TLS server certificate.
#define SSL_CERT_TYPE_CA 1
#define SSL_CERT_TYPE_SERVER 2
// Store types of slots 7 and 8 (platform/tlsaux/README.md): the system's
// trust anchors, and the user's NSS database that browsers read.
#define SSL_STORE_TYPE_SYSTEM 1
#define SSL_STORE_TYPE_USER 2

// The key manager: keys, requests and certificates are PEM texts in
// buffers of the library, freed (and wiped) with FreeBuffer. Paths are
// Windows-1251 texts of at most 1040 characters. Every slot but Release
// returns nonzero on success.
class ISSLKeyManager {
 public:
  // 0: Release frees the manager; 0.
  virtual DWORD Release() = 0;
  // 1: FreeBuffer wipes and frees a buffer that another slot returned.
  virtual BOOL FreeBuffer(BYTE* pbBuffer) = 0;
  // 2: BuildKeyFile: the private key, the certificate and the chain after
  // it as one PEM text, the file the HTTPS listener reads.
  virtual BOOL BuildKeyFile(const BYTE* pbKey, DWORD cbKey, const BYTE* pbCert, DWORD cbCert, DWORD dwChainCount,
                            const BYTE* const* ppbChain, const DWORD* pcbChain, BYTE** ppbOut, DWORD* pcbOut) = 0;
  // 3: not offered; 0.
  virtual BOOL Reserved3() = 0;
  // 4: GenerateKey: a new RSA key pair of the size (2048 to 4096 bits) and a
  // request of the subject signed by it.
  virtual BOOL GenerateKey(DWORD dwKeyBits, const SSL_SUBJECT* pSubject, BYTE** ppbKey, DWORD* pcbKey,
                           BYTE** ppbRequest, DWORD* pcbRequest) = 0;
  // 5: IssueCertificate: a certificate of the type over the request, signed
  // with SHA-256 by the signer's key under the issuer certificate (null and
  // 0 for one signed by its own key), valid from now for the days.
  virtual BOOL IssueCertificate(const BYTE* pbSignerKey, DWORD cbSignerKey, const BYTE* pbIssuerCert,
                                DWORD cbIssuerCert, DWORD dwCertType, DWORD dwValidDays, const BYTE* pbRequest,
                                DWORD cbRequest, BYTE** ppbCert, DWORD* pcbCert) = 0;
  // 6: IsCertificateInStore: *pbIn nonzero when the certificate of the file
  // is in the user's store (type 2), the one the browsers read.
  virtual BOOL IsCertificateInStore(const char* pszPath, int* pbIn) = 0;
  // 7: ImportCertificate trusts the CA certificate of the file in the store.
  virtual BOOL ImportCertificate(const char* pszPath, DWORD dwStoreType) = 0;
  // 8: DeleteCertificate: the certificate of the file is no longer in the
  // store (success also when it was not there).
  virtual BOOL DeleteCertificate(const char* pszPath, DWORD dwStoreType) = 0;
  // 9: IsFirefoxInstalled: *pbInstalled nonzero when the user has profiles
  // of the second NSS browser (a profiles.ini in the home folder).
  virtual BOOL IsFirefoxInstalled(int* pbInstalled) = 0;
  // 10 to 13: not offered; 0.
  virtual BOOL Reserved10() = 0;
  virtual BOOL Reserved11() = 0;
  virtual BOOL Reserved12() = 0;
  virtual BOOL Reserved13() = 0;
  // 14: DeleteFirefoxCertificate removes the certificate of the file from
  // every profile of that browser.
  virtual BOOL DeleteFirefoxCertificate(const char* pszPath) = 0;
  // 15: not offered; 0.
  virtual BOOL Reserved15() = 0;
  // 16: GetCertificateValidity: whole days left until the end (negative
  // once past) and the whole days of the validity period; pszReserved must
  // be null and *pnReserved is set to 0.
  virtual BOOL GetCertificateValidity(const char* pszPath, const char* pszReserved, int* pnReserved,
                                      int* pnDaysLeft, int* pnValidDays) = 0;
  // 17: SetSystemStoreFolders: the folders update-ca-certificates works on
  // for store type 1 (local certificates, anchors and bundle, its
  // configuration file, its hooks); a null keeps the system's own.
  virtual BOOL SetSystemStoreFolders(const char* pszLocalCertsDir, const char* pszEtcCertsDir,
                                     const char* pszCertsConf, const char* pszHooksDir) = 0;

 protected:
  virtual ~ISSLKeyManager() = default;
};

extern "C" {
// SSLGetContext makes a context of the type into *ppContext; nonzero on
// success, 0 for an unknown type, a null out pointer or no memory.
TLSAUX_API BOOL SSLGetContext(SSL_CONTEXT_TYPE dwType, ISSLContext** ppContext);
// SSLGetKeyManager makes a key manager into *ppManager, freed with its
// Release; 0 for a null out pointer or no memory.
TLSAUX_API BOOL SSLGetKeyManager(ISSLKeyManager** ppManager);
typedef BOOL (*SSLGetContextProc)(SSL_CONTEXT_TYPE, ISSLContext**);
typedef BOOL (*SSLGetKeyManagerProc)(ISSLKeyManager**);
}

#endif
