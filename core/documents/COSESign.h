#ifndef OVSIGN_DOCUMENTS_COSESIGN_H
#define OVSIGN_DOCUMENTS_COSESIGN_H

// COSE_Sign1 messages (tag 18) signed with ECDSA: ES256, ES384 and ES512.
// The payload is a JSON value carried as its CBOR encoding; the protected
// header holds the algorithm and, when set, a key identifier; the
// unprotected header is always empty.
//
// A message object lives for one call: made by Create or Parse, destroyed
// with delete. Every operation answers 1 or 0.

#include <cstddef>

#include "JSON.h"
#include "formats/keys/ECDSASignatureRecords.h"
#include "winport.h"

// The sizes of an ECDSA curve's numbers as the message meets them: the
// message's signature holds r and s in cbOrder big-endian bytes each.
using COSECurveSize = ECDSACurveSize;

// COSECurveSizeOf: the sizes of the curve of an international ECDSA
// parameters record; false when the record names no usable curve.
inline bool COSECurveSizeOf(const BYTE* pParameters, COSECurveSize* pSize) {
  return ECDSACurveSizeOf(pParameters, pSize);
}

class COSESign {
 public:
  COSESign() = default;
  COSESign(const COSESign&) = delete;
  COSESign& operator=(const COSESign&) = delete;
  virtual ~COSESign();

  // Create: a new message of the algorithm (256, 384 or 512: the size of
  // the hash in bits) with the key identifier when both its pointer and
  // length are given, and the payload text parsed as JSON and encoded.
  static BOOL Create(DWORD dwAlgorithm, const BYTE* pKeyID, size_t cbKeyID, const char* pszPayload,
                     size_t cchPayload, COSESign** ppSign);
  // Parse: a new message read by Decode.
  static BOOL Parse(const BYTE* pData, size_t cbData, COSESign** ppSign);

  // Decode reads a message: tag 18 and an array of four, the protected
  // header (a map of the algorithm, label 1, and the key identifier, label
  // 4, nothing else, neither twice), the empty unprotected header, the
  // payload and the signature. Bytes after the signature are ignored. On
  // failure the message is empty.
  BOOL Decode(const BYTE* pData, size_t cbData);
  // Encode writes the message into a new buffer; it needs the algorithm,
  // the payload and the signature.
  BOOL Encode(IJSONMemoryBuffer** ppBuffer);
  // GetToBeSigned: the bytes the signature covers (the Signature1 structure
  // without external data) in a new buffer; it needs the algorithm and the
  // payload. A parsed message's protected header is used as it was read.
  BOOL GetToBeSigned(IJSONMemoryBuffer** ppBuffer);
  void Clear();

  // GetAlgorithm: 0 when unset. SetAlgorithm drops a built protected
  // header when the value changes.
  BOOL GetAlgorithm(DWORD* pdwAlgorithm);
  BOOL SetAlgorithm(DWORD dwAlgorithm);
  // GetKeyID: the length (0 for none) and, when asked, a copy in memory of
  // JSONAllocMemory (freed with JSONFreeMemory). SetKeyID replaces it (null
  // and 0 clear it) and drops a built protected header.
  BOOL GetKeyID(BYTE** ppKeyID, size_t* pcbKeyID);
  BOOL SetKeyID(const BYTE* pKeyID, size_t cbKeyID);
  // SetSignature keeps a copy of r followed by s; it needs the algorithm.
  BOOL SetSignature(const BYTE* pSignature, size_t cbSignature);
  // GetSignatureRS writes the signature as the provider's 152-byte ECDSA
  // signature record for the curve; the signature must be exactly two
  // numbers of the curve's order length. SetSignatureRS takes the record's
  // r and s at that length (they must fit it); it needs the algorithm.
  BOOL GetSignatureRS(const COSECurveSize& curve, BYTE* pRecord);
  BOOL SetSignatureRS(const COSECurveSize& curve, const BYTE* pRecord);
  // The payload as a JSON value: encoded when set, decoded when read (a
  // new value, the payload's bytes one CBOR item exactly).
  BOOL SetPayloadValue(IJSONValue* pValue);
  BOOL GetPayloadValue(IJSONValue** ppValue);
  // GetPayloadText: the payload as compact JSON text, without a
  // terminating zero, in a new buffer.
  BOOL GetPayloadText(IJSONMemoryBuffer** ppBuffer);
  // EncodeProtectedHeader builds the protected header: the algorithm's
  // label, then the key identifier when one is set; fails for an algorithm
  // other than 256, 384 and 512.
  BOOL EncodeProtectedHeader();

 private:
  DWORD m_dwAlgorithm = 0;
  BYTE* m_pKeyID = nullptr;
  size_t m_cbKeyID = 0;
  BYTE* m_pSignature = nullptr;
  size_t m_cbSignature = 0;
  IJSONMemoryBuffer* m_pProtected = nullptr;
  IJSONMemoryBuffer* m_pPayload = nullptr;
};

#endif
