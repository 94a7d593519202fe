#ifndef OVSIGN_CMS_CRYPTOSERVICES_H
#define OVSIGN_CMS_CRYPTOSERVICES_H

// Small services of the crypto-operations layer that the exports share:
// random bytes from the national generator and the GOST 34.311 hash under a
// certificate's parameters or the library's default ones.

#include "formats/ISPKIFormats.h"
#include "winport.h"

// GenerateRandomBytes fills the buffer from the national generator through a
// default parameter binding: 0, 1 while the crypto-operations layer or the
// providers are not started, 2 for a null buffer, 34 when generation fails.
DWORD GenerateRandomBytes(BYTE* pBuffer, DWORD dwLength);

// HashDataGOST34311: the 32-byte GOST 34.311 hash with a zero start vector
// and the S-box of the certificate's public-key parameters, or the default
// S-box set when the certificate is null; 1 when the crypto-operations layer
// or the providers are not started, 2 for null data or output, 50 when the
// certificate's parameters cannot be read, 34 when the provider fails. The
// output is untouched on failure.
DWORD HashDataGOST34311(IPKICertificate* pCertificate, const BYTE* pData, DWORD dwLength, BYTE* pHash);

// HashDataDSTU7564: the DSTU 7564 hash of dwHashSize bytes (32, 48 or 64)
// with the standard S-box: 0; 2 for a kind other than 3 or a null output;
// 34 when the provider fails. It needs no crypto-operations count.
DWORD HashDataDSTU7564(const BYTE* pData, DWORD dwLength, ULONGLONG qwHashKind, DWORD dwHashSize, BYTE* pHash);

// The DSTU 7564 stream over a caller's state slot: Begin stores a new
// provider state there, End consumes it. 0; 1 while the crypto-operations
// layer is not started; 2 for a null slot (and, for End, a null output: the
// state then stays in the slot); 34 when the provider fails.
DWORD HashDSTU7564Begin(DWORD dwHashSize, HANDLE* phState);
DWORD HashDSTU7564Continue(HANDLE* phState, const BYTE* pData, DWORD dwLength);
DWORD HashDSTU7564End(HANDLE* phState, BYTE* pHash);

// ReadCertificateSBox writes the 64-byte S-box of the certificate's public-key
// parameters (the default set for a null certificate): 0, or 50 when they
// cannot be read.
DWORD ReadCertificateSBox(IPKICertificate* pCertificate, BYTE* pSBox);

// OwnedDataBlob: a blob of AllocDataBlob, wiped and freed at scope end
// unless released.
struct OwnedDataBlob {
  Blob b = {0, nullptr};
  OwnedDataBlob() = default;
  OwnedDataBlob(const OwnedDataBlob&) = delete;
  OwnedDataBlob& operator=(const OwnedDataBlob&) = delete;
  ~OwnedDataBlob();
  BYTE* Release() {
    BYTE* p = b.data;
    b = {0, nullptr};
    return p;
  }
};

// HasResultOutput: a text output, or both a byte output and its length.
inline bool HasResultOutput(char** ppszText, BYTE** ppBytes, DWORD* pdwLength) {
  return ppszText != nullptr || (ppBytes != nullptr && pdwLength != nullptr);
}

// HandOutResult gives a result to an export's caller (freed with
// OVFreeMemory): as a Base64 text when a text output is given, else as a new
// byte array and its length. 0, or 6 when memory runs out.
DWORD HandOutResult(const BYTE* pBytes, DWORD cbBytes, char** ppszText, BYTE** ppBytes, DWORD* pdwLength);

#endif
