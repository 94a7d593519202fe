#ifndef OVSIGN_CMS_SESSIONSTATE_H
#define OVSIGN_CMS_SESSIONSTATE_H

// The state of one end of an encrypted client/server session: the end's own
// key and certificate, the two randoms of the set-up, the keys and IVs of
// both directions and the provider contexts started from them, and what the
// end knows of its peer. The encrypt key and IV of one end are the decrypt
// key and IV of the other.
//
// Session kinds (the cipher of the traffic): 0 GOST 28147-89 in gamma
// mode, 1 and 2 DSTU 7624 in counter mode with 256- and 512-bit blocks and
// keys, 3 and 4 DSTU 8845 with 256- and 512-bit keys. A server asked for
// kind 5 picks 0 or 1 by the client's signature hash.
//
// Every operation returns a result code and 1 while the crypto-operations
// layer is not started.

#include "SecureWipe.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

constexpr ULONGLONG kSessionKindGOST28147 = 0;
constexpr ULONGLONG kSessionKindDSTU7624_256 = 1;
constexpr ULONGLONG kSessionKindDSTU7624_512 = 2;
constexpr ULONGLONG kSessionKindDSTU8845_256 = 3;
constexpr ULONGLONG kSessionKindDSTU8845_512 = 4;
constexpr ULONGLONG kSessionKindChosenByServer = 5;

constexpr DWORD kSessionRandomSize = 32;
// The kind-0 key record the server sends, the record of kinds 1 to 4, and
// the client's confirmation.
constexpr DWORD kSessionKeyRecordSize = 144;
constexpr DWORD kSessionKeyRecordExSize = 328;
constexpr DWORD kSessionConfirmationSize = 144;

// The form a direction of a session has run in: its key stream runs either
// on (the stream form) or from the positions the messages carry (the
// positioned form), never both, so that no part of it is used twice.
enum class SessionForm { None, Stream, Positioned };

struct SessionState {
  IPKIPrivateKey* pPrivateKey = nullptr;  // a reference held; null without a key
  IPKICertificate* pCertificate = nullptr;  // a reference held; null without a key
  BYTE OwnRandom[kSessionRandomSize] = {};
  BYTE PeerRandom[kSessionRandomSize] = {};
  BYTE EncryptKey[64] = {};
  BYTE EncryptIV[64] = {};
  BYTE DecryptKey[64] = {};
  BYTE DecryptIV[64] = {};
  // Kind 0: the provider's GOST 28147 contexts; kinds 1 to 4 its DSTU 7624
  // or DSTU 8845 states.
  void* pEncryptContext = nullptr;
  void* pDecryptContext = nullptr;
  // Where the next positioned message of kind 0 begins in the key stream.
  ULONGLONG qwPositionCounter = 0;
  ULONGLONG qwKind = 0;
  char szPeerIssuer[2052] = {};
  BYTE PeerSerial[20] = {};
  char szPeerSubject[2056] = {};
  // The parameters the national provider is bound with for kind 0; none
  // (the default parameters) unless a caller sets them.
  IPKIUnknown* pParameters = nullptr;
  SessionForm encryptForm = SessionForm::None;
  SessionForm decryptForm = SessionForm::None;
  // When the state was made, among the live ones; and whether it may hold
  // the encrypt key stream of an older live state (a copy or a loaded
  // blob), which then sends alone.
  ULONGLONG qwBirth = 0;
  bool bMayShareKeyStream = false;
  // Bytes each DSTU direction has run in the stream form, so that a copy
  // of the state can stand where the source stands.
  ULONGLONG qwEncryptStreamBytes = 0;
  ULONGLONG qwDecryptStreamBytes = 0;
};

// How a state gives back its key's reference: the key layer puts its own
// release here when linked in (the last reference of a key closes its
// device); until then the key object is released plainly.
struct SessionKeyEnvironment {
  void (*ReleasePrivateKey)(IPKIPrivateKey* pKey);
};
SessionKeyEnvironment& TheSessionKeyEnvironment();

// NewSessionState: a zeroed state holding the key and certificate (a
// reference added to each; both may be null); null when memory runs out.
SessionState* NewSessionState(IPKIPrivateKey* pKey, IPKICertificate* pCertificate);
// SessionSecret: N bytes of keys, IVs, S-boxes or records, wiped at scope
// end.
template <DWORD N>
struct SessionSecret {
  BYTE b[N] = {};
  SessionSecret() = default;
  SessionSecret(const SessionSecret&) = delete;
  SessionSecret& operator=(const SessionSecret&) = delete;
  ~SessionSecret() { ov::SecureWipe(b, sizeof b); }
};

// SessionStateHold destroys the state it holds at scope end unless it was
// handed on with Detach.
struct SessionStateHold {
  SessionState* p = nullptr;
  SessionStateHold() = default;
  SessionStateHold(const SessionStateHold&) = delete;
  SessionStateHold& operator=(const SessionStateHold&) = delete;
  ~SessionStateHold();
  SessionState* Detach() {
    SessionState* q = p;
    p = nullptr;
    return q;
  }
};

// DestroySessionState releases the contexts, the key and the certificate
// and frees the state, its secrets wiped. 1 while the crypto-operations
// layer is not started (the state is freed all the same), else 0.
DWORD DestroySessionState(SessionState* pState);

// KeyStreamHeldElsewhere: whether an older live state runs an encrypt
// context on the same kind, key and IV, so that this one must not encrypt.
bool KeyStreamHeldElsewhere(const SessionState* pState);

// The key and IV sizes of a kind (0 for a kind above 4).
DWORD SessionKeySize(ULONGLONG qwKind);
DWORD SessionIVSize(ULONGLONG qwKind);

// GetSessionSBox: the 64-byte GOST 28147 S-box of the state's key
// parameters (copied out when pSBox is given). 2 without a key or for a kind
// other than 0; 33 when the parameters cannot be read.
DWORD GetSessionSBox(SessionState* pState, BYTE* pSBox);

// Key generation: with bOwnRandom first the 32-byte OwnRandom, then both
// directions' keys and IVs drawn from the generator of the state's key, and
// the contexts started. 2 for a state of another kind (or, for GOST and
// DSTU 8845, without a key); 34 when drawing fails; the cipher start's code.
DWORD GenerateSessionKeysGOST(SessionState* pState, BOOL bOwnRandom, BYTE* pSBox);
DWORD GenerateSessionKeysDSTU7624(SessionState* pState, BOOL bOwnRandom);
DWORD GenerateSessionKeysDSTU8845(SessionState* pState, BOOL bOwnRandom);

// Cipher start from the keys and IVs in the state; PositionCounter 0. 2 for
// a state of another kind; 34 when the provider refuses.
DWORD StartSessionCiphersGOST(SessionState* pState, const BYTE* pSBox);
DWORD StartSessionCiphersDSTU7624(SessionState* pState);
DWORD StartSessionCiphersDSTU8845(SessionState* pState);
// StartSessionCiphersDSTUOfKind: the DSTU 7624 or DSTU 8845 contexts, as
// the state's kind says (2 for a GOST state).
DWORD StartSessionCiphersDSTUOfKind(SessionState* pState);
// TakeSessionKeysDSTU: both directions' keys and IVs of the state's DSTU
// kind from a key record's block (decrypt key, decrypt IV, encrypt key,
// encrypt IV, 64 bytes apart), then the contexts started.
DWORD TakeSessionKeysDSTU(SessionState* pState, const BYTE* pKeys);

// BuildSessionKeyRecord writes the 328-byte record of kinds 1 to 4 (length,
// kind, the randoms, then the server's encrypt and decrypt keys and IVs).
void BuildSessionKeyRecord(const SessionState* pState, BYTE* pRecord);
// BuildSessionKeyRecordGOST writes the 144-byte kind-0 record.
void BuildSessionKeyRecordGOST(const SessionState* pState, BYTE* pRecord);

// EncryptSessionData and DecryptSessionData transform one message. Without
// bPositioned the data is transformed in place and pOut must be null (the
// stream form); with it pOut receives a new adapter blob: the 8-byte
// little-endian key-stream position and the data (encryption), or the data
// of such a message (decryption). 2 bad arguments, a message shorter than
// its position field, or a state of an unknown kind; 6 out of memory; 34
// provider failure; 65534 the positioned form of a DSTU kind, or the other
// form than the one the direction has run in. Neither form has room for an
// integrity code, and the peers read none: a changed byte of a message
// decrypts to a changed byte without an error.
DWORD EncryptSessionData(SessionState* pState, Blob* pData, Blob* pOut, BOOL bPositioned);
DWORD DecryptSessionData(SessionState* pState, Blob* pData, Blob* pOut, BOOL bPositioned);

// GetSignedDataSignerHashKind: the hash kind (and size) signer dwIndex (or,
// with index all-ones, the signer of pCertificate) signed with; without a
// stated one and with bFallBack, 1 for a national key and 2 for RSA and
// ECDSA. 33 when the data does not decode or the signer cannot be read.
DWORD GetSignedDataSignerHashKind(const Blob* pSignedData, DWORD dwIndex, IPKICertificate* pCertificate,
                                  BOOL bFallBack, ULONGLONG* pqwHashKind, DWORD* pdwHashSize);

// UnprotectWithSessionKey opens data protected under a DSTU 7624 session key
// (the S-box null: the provider's default) into a new adapter blob: 2 for
// no data, 34 when it does not open, 6 out of memory.
DWORD UnprotectWithSessionKey(const BYTE* pSBox, const BYTE* pKey, DWORD dwKeyLength, const Blob* pProtected,
                              Blob* pOut);

#endif
