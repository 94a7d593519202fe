#ifndef OVSIGN_CMS_CRYPTOHEADER_H
#define OVSIGN_CMS_CRYPTOHEADER_H

// The crypto header: a short tag in front of signed or encrypted data that
// names its kind and the CA type, then the data's 32-bit little-endian
// length. Like the transport header it needs only an allocator and the
// tests of signed and enveloped data handed in.

#include "cms/headers/TransportHeader.h"

class CryptoHeader {
 public:
  enum : DWORD { kSign = 1, kCrypt = 2, kStamp = 3, kCertificateCrypt = 4 };
  // The kept CA type: three characters and a zero byte.
  static constexpr DWORD kNameSize = 4;
  static constexpr DWORD kStampSize = 46;

  // BuildCryptoHeader gives the size of the header of the type (1 sign, 4
  // certificate crypt, any other the crypt form) in *pdwSize and, with a
  // buffer of that size, writes it. 0; 2 without a CA type (every type but
  // 4) or for a payload the 32-bit length cannot describe.
  static DWORD BuildCryptoHeader(const char* pszCAType, DWORD dwHeaderType, ULONGLONG qwPayloadLength, BYTE* pBuffer,
                                 DWORD* pdwSize);
  // AppendCryptoHeaderToData: a new blob (freed with CodecFreeMemory) of the
  // header and the data; BuildCryptoHeader's codes, 6 without memory.
  static DWORD AppendCryptoHeaderToData(const char* pszCAType, DWORD dwHeaderType, const Blob* pData, Blob* pOut);
  // ParseCryptoHeaderName reads the tag up to the data's first zero byte:
  // TRUE with its type, the kept CA type (empty for types 3 and 4) and the
  // tag's size with its zero byte; FALSE when the data begins with no tag.
  static BOOL ParseCryptoHeaderName(const BYTE* pData, DWORD dwSize, char* pszName, DWORD* pdwType,
                                    DWORD* pdwNameSize);
  // ParseCryptoHeaderData: the type, the header's size and a copy of the
  // payload (freed with CodecFreeMemory); the kept CA type into pszName
  // (kNameSize bytes) when given. CMS data without a header: type 1 or 2,
  // size 0, all payload. 0; 2 for other data without a header or a header
  // or payload longer than the data; 6 without memory.
  static DWORD ParseCryptoHeaderData(const HeaderContentTests& tests, const Blob* pData, char* pszName,
                                     DWORD* pdwType, DWORD* pdwHeaderSize, Blob* pPayload);
};

#endif
