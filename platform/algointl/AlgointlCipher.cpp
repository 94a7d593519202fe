// TDEA, AES and RC2 over OpenSSL: block modes in place, CBC-MACs and GCM.
// RC2 comes from OpenSSL's legacy provider, loaded into a library context of
// our own so that the process's defaults stay as they are.

#include <openssl/core_names.h>
#include <openssl/provider.h>

#include <mutex>

#include "AlgointlCommon.h"

using namespace algointl;

namespace {

// Builds the context once, even when several threads arrive together. A failed load leaves the
// pointer null and is not retried, so later RC2 fetches fail too. A context that was built is kept
// until the process ends.
OSSL_LIB_CTX* LegacyContext() {
  static OSSL_LIB_CTX* s_pContext = nullptr;
  static std::once_flag s_once;
  std::call_once(s_once, [] {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    // Loading a provider explicitly turns off the automatic loading of the default one in that
    // context, so both are named.
    if (ctx && OSSL_PROVIDER_load(ctx, "legacy") && OSSL_PROVIDER_load(ctx, "default")) {
      s_pContext = ctx;
    } else {
      OSSL_LIB_CTX_free(ctx);
    }
  });
  return s_pContext;
}

// Releases the reference gained by EVP_CIPHER_fetch. A cipher context holds a reference of its
// own, so Run can let the fetched cipher go after set-up and keep using the context.
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

// None stands for no active mode; the exports pass Encrypt or Decrypt.
enum class Op { None, Encrypt, Decrypt };

// One block cipher with a key and an IV; a mode's context lives from its
// first call until the key, the IV or the mode changes, so CBC and the
// stream modes continue across calls.
struct CipherState : StateBase {
  explicit CipherState(StateTag t) : StateBase(t) {}
  SecureBytes key;
  // Holds the IV as the caller set it. 8-byte block ciphers use the first 8 bytes. The running
  // chain value lives in ctx and is not written back here.
  uint8_t iv[16] = {};
  size_t blockSize = 0;
  std::string activeMode;
  Op activeOp = Op::None;
  CipherCtx ctx;
  ~CipherState() override { ov::SecureWipe(iv, sizeof(iv)); }

  // Drops the running context but keeps key and IV, so the next Run starts again from the stored
  // IV.
  void Reset() {
    ctx.reset();
    activeMode.clear();
    activeOp = Op::None;
  }
  // Looks up the derived class's algorithm in the named mode; null if OpenSSL does not provide it.
  virtual std::unique_ptr<EVP_CIPHER, CipherFree> Fetch(const std::string& mode) = 0;
  // Hook between choosing the cipher and giving it the key, for settings that must be in place
  // before the key is read.
  virtual bool Configure(EVP_CIPHER_CTX*, bool) { return true; }

  // Transforms data in place. Two CBC calls of one block each give the same bytes as one call with
  // two blocks, because the context is kept between them.
  bool Run(const std::string& mode, Op op, BYTE* data, size_t length) {
    if (key.empty() || (length && !data)) return false;
    // A change of mode or direction starts over from the stored IV: decrypting after encrypting
    // does not continue the encryption's chain.
    if (!ctx || mode != activeMode || op != activeOp) {
      Reset();
      auto cipher = Fetch(mode);
      CipherCtx c(EVP_CIPHER_CTX_new());
      bool enc = op == Op::Encrypt;
      // Initialisation takes two steps, first the cipher alone and then key and IV, so that
      // Configure can run in between.
      if (!cipher || !c || EVP_CipherInit_ex2(c.get(), cipher.get(), nullptr, nullptr, enc ? 1 : 0, nullptr) != 1 ||
          !Configure(c.get(), enc) || EVP_CipherInit_ex2(c.get(), nullptr, key.data(), iv, enc ? 1 : 0, nullptr) != 1)
        return false;
      // With padding on, decryption would hold back the last block for a later Final call, and
      // outLen would fall short of length.
      EVP_CIPHER_CTX_set_padding(c.get(), 0);
      // Stored only after every set-up step has succeeded. After a failure ctx stays empty and the
      // next call tries again.
      ctx = std::move(c);
      activeMode = mode;
      activeOp = op;
    }
    int outLen = 0;
    // An empty call still needs a key and still sets up the mode, but processes nothing.
    if (length == 0) return true;
    // The length check turns a partial block in ECB or CBC into a failure, since OpenSSL would
    // buffer those bytes and output less than it was given.
    return EVP_CipherUpdate(ctx.get(), data, &outLen, data, int(length)) == 1 && size_t(outLen) == length;
  }

  // CBC-MAC from `macIV` over the data zero-padded to the block.
  bool CBCMAC(const std::string& cbcName, const BYTE* data, size_t length, const uint8_t* macIV, uint8_t* last) {
    // Uses a context of its own, so a MAC computed between two CBC calls does not disturb their
    // chain.
    auto cipher = Fetch(cbcName);
    CipherCtx c(EVP_CIPHER_CTX_new());
    if (!cipher || !c || EVP_CipherInit_ex2(c.get(), cipher.get(), nullptr, nullptr, 1, nullptr) != 1 ||
        !Configure(c.get(), true) || EVP_CipherInit_ex2(c.get(), nullptr, key.data(), macIV, 1, nullptr) != 1)
      return false;
    EVP_CIPHER_CTX_set_padding(c.get(), 0);
    // Rounds up to whole blocks, with at least one: for 8-byte blocks, length 0 gives 8, 13 gives
    // 16 and 16 stays 16.
    size_t padded = length == 0 ? blockSize : (length + blockSize - 1) / blockSize * blockSize;
    SecureBytes buf(padded);
    if (length) memcpy(buf.data(), data, length);
    int outLen = 0;
    if (EVP_CipherUpdate(c.get(), buf.data(), &outLen, buf.data(), int(padded)) != 1) return false;
    // The MAC is the last ciphertext block, so last must have room for blockSize bytes.
    memcpy(last, buf.data() + padded - blockSize, blockSize);
    return true;
  }
};

struct TDEAState : CipherState {
  static constexpr StateTag kTag = StateTag::TDEA;
  TDEAState() : CipherState(kTag) { blockSize = 8; }
  std::unique_ptr<EVP_CIPHER, CipherFree> Fetch(const std::string& mode) override {
    // Mode "CBC" becomes "DES-EDE3-CBC". The null library context is the process's default one.
    return std::unique_ptr<EVP_CIPHER, CipherFree>(EVP_CIPHER_fetch(nullptr, ("DES-EDE3-" + mode).c_str(), nullptr));
  }
};

// One GCM message. StartGCM opens it, the first RunGCM fixes the direction and creates the
// contexts, and FinishGCM computes the tag and closes it. After that, new GCM parameters are
// needed before more data is taken.
struct GCMCtx {
  CipherCtx stream;  // produces the output
  CipherCtx tagger;  // on decryption, re-encrypts the plaintext to compute the tag
  bool open = false;
  bool decrypt = false;
  // Kept after the message is closed, so that the tag can be read more than once.
  uint8_t tag[16] = {};
  bool tagReady = false;
};

struct AESState : CipherState {
  static constexpr StateTag kTag = StateTag::AES;
  AESState() : CipherState(kTag) { blockSize = 16; }
  // Selects the cipher by name, so it must match the length of key; both are set together.
  uint32_t keyBits = 0;
  IntlAESMACParameters mac{};
  bool hasMAC = false;
  IntlAESGCMParameters gcmParams{};
  std::vector<uint8_t> gcmIV, gcmAAD;
  GCMCtx gcm;
  ~AESState() override { ov::SecureWipe(gcm.tag, sizeof(gcm.tag)); }

  std::unique_ptr<EVP_CIPHER, CipherFree> Fetch(const std::string& mode) override {
    // 256 bits with mode "CTR" give "AES-256-CTR".
    std::string name = "AES-" + std::to_string(keyBits) + "-" + mode;
    return std::unique_ptr<EVP_CIPHER, CipherFree>(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
  }

  // Creates a GCM context from the stored key, IV and AAD. Decryption calls it twice, and both
  // contexts must start from the same values to produce the same key stream.
  CipherCtx NewGCM() {
    auto cipher = Fetch("GCM");
    CipherCtx c(EVP_CIPHER_CTX_new());
    size_t ivLen = gcmIV.size();
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, &ivLen), OSSL_PARAM_construct_end()};
    int outLen = 0;
    // The order matters: the cipher comes first, then the IV length, and only then key and IV,
    // since the length tells OpenSSL how many IV bytes to read. The AAD goes in last, through an
    // update without an output buffer, and must precede the data.
    if (!cipher || !c || EVP_EncryptInit_ex2(c.get(), cipher.get(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_params(c.get(), params) != 1 ||
        EVP_EncryptInit_ex2(c.get(), nullptr, key.data(), gcmIV.data(), nullptr) != 1 ||
        (!gcmAAD.empty() && EVP_EncryptUpdate(c.get(), nullptr, &outLen, gcmAAD.data(), int(gcmAAD.size())) != 1))
      return nullptr;
    return c;
  }

  // Begins a GCM message. The key must already be set, the IV has 1 to 1024 bytes, and the AAD
  // limit of 2^30 keeps its length within the int that OpenSSL takes. Rejected parameters leave
  // the current message as it was.
  bool StartGCM(const IntlAESGCMParameters& p) {
    if (key.empty() || !p.pIV || p.qwIVLength == 0 || p.qwIVLength > 1024 || (p.qwAADLength && !p.pAAD) ||
        p.qwAADLength > (1u << 30))
      return false;
    // IV and AAD are copied because the contexts are created later, when the caller's buffers may
    // be gone.
    gcmIV.assign(p.pIV, p.pIV + p.qwIVLength);
    gcmAAD.assign(p.pAAD, p.pAAD + p.qwAADLength);
    gcm = GCMCtx();
    gcm.open = true;
    return true;
  }

  // Processes one piece of a GCM message in place; pieces may have different lengths. No tag is
  // compared here: decryption only computes one, to be read through AESGetStateParameters.
  bool RunGCM(BYTE* data, UINT length, bool decrypt) {
    if (!gcm.open || (length && !data)) return false;
    // The first call creates the contexts and fixes the direction, even when its length is 0.
    if (!gcm.stream) {
      gcm.decrypt = decrypt;
      gcm.stream = NewGCM();
      if (!gcm.stream) return false;
      if (decrypt) {
        gcm.tagger = NewGCM();
        if (!gcm.tagger) return false;
      }
    }
    // A message cannot switch between encryption and decryption halfway.
    if (gcm.decrypt != decrypt) return false;
    if (length == 0) return true;
    int outLen = 0;
    // GCM's key stream is the same both ways: encrypting the ciphertext
    // gives the plaintext; the tag is then that of the plaintext encrypted.
    if (EVP_EncryptUpdate(gcm.stream.get(), data, &outLen, data, int(length)) != 1 || outLen != int(length))
      return false;
    if (decrypt) {
      // Scratch output. With key stream S, the stream context turned ciphertext C into P = C ^ S;
      // the tagger computes P ^ S = C again and takes C into its tag, as the sender did.
      SecureBytes again(length);
      if (EVP_EncryptUpdate(gcm.tagger.get(), again.data(), &outLen, data, int(length)) != 1) return false;
    }
    return true;
  }

  bool FinishGCM() {
    if (!gcm.open) return false;
    // Without a data call there is no context yet. Creating one here gives the tag of a message
    // that has only AAD.
    if (!gcm.stream) {
      gcm.stream = NewGCM();
      if (!gcm.stream) return false;
    }
    // On decryption the stream context has authenticated the wrong text, the plaintext, so the tag
    // must come from the tagger.
    EVP_CIPHER_CTX* c = gcm.decrypt ? gcm.tagger.get() : gcm.stream.get();
    // GCM has no bytes left to output at the end; the buffer only satisfies the call. The tag can
    // be read only after this final step.
    uint8_t tail[16];
    int outLen = 0;
    if (EVP_EncryptFinal_ex(c, tail, &outLen) != 1 ||
        EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, INTL_AES_GCM_TAG_SIZE, gcm.tag) != 1)
      return false;
    // A finalised context takes no more data, so closing the message makes later RunGCM calls
    // fail.
    gcm.open = false;
    gcm.tagReady = true;
    return true;
  }
};

struct RC2State : CipherState {
  static constexpr StateTag kTag = StateTag::RC2;
  RC2State() : CipherState(kTag) { blockSize = 8; }
  // Effective key bits limit the strength of the RC2 key schedule and are separate from keyLength,
  // which counts the key's bytes. Zero means not set yet.
  uint32_t effectiveBits = 0;
  uint32_t keyLength = 0;
  std::unique_ptr<EVP_CIPHER, CipherFree> Fetch(const std::string& mode) override {
    OSSL_LIB_CTX* lib = LegacyContext();
    if (!lib) return nullptr;
    return std::unique_ptr<EVP_CIPHER, CipherFree>(EVP_CIPHER_fetch(lib, ("RC2-" + mode).c_str(), nullptr));
  }
  // RC2 keys vary in length, so OpenSSL must know the length before it reads the key. A 5-byte key
  // with 40 effective bits, for instance, passes len = 5 and bits = 40.
  bool Configure(EVP_CIPHER_CTX* c, bool) override {
    size_t len = keyLength;
    size_t bits = effectiveBits;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &len),
                           OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits), OSSL_PARAM_construct_end()};
    return EVP_CIPHER_CTX_set_params(c, params) == 1;
  }
};

bool BlockRun(CipherState& s, const char* mode, Op op, BYTE* data, UINT blocks) {
  // Keeps the byte count within the int that EVP_CipherUpdate takes: at most 134,217,727 blocks of
  // 16 bytes or 268,435,455 of 8. Dividing the limit avoids an overflow in the multiplication.
  if (blocks > UINT(0x7FFFFFFF) / s.blockSize) return false;
  return s.Run(mode, op, data, size_t(blocks) * s.blockSize);
}

}  // namespace

// ---- TDEA ------------------------------------------------------------------

OV_EXPORT HANDLE TDEAAcquireState(void) {
  return Guard<HANDLE>(nullptr, []() -> HANDLE { return NewCheckedHandle<TDEAState>(); });
}
OV_EXPORT BOOL TDEAReleaseState(HANDLE hState) { return ReleaseStateOf<TDEAState>(hState); }
// Takes the key or the IV, chosen by uKind. pValue must point to INTL_TDEA_KEY_SIZE bytes for the
// key and to 8 bytes for the IV.
OV_EXPORT BOOL TDEASetStateParameters(HANDLE hState, const void* pValue, UINT uKind) {
  return WithState<TDEAState>(hState, [&](TDEAState& s) {
    if (!pValue) return false;
    if (uKind == INTL_TDEA_KEY) {
      s.key.Assign(pValue, INTL_TDEA_KEY_SIZE);
    } else if (uKind == INTL_TDEA_IV) {
      memcpy(s.iv, pValue, 8);
    } else {
      return false;
    }
    // Without the reset, a running CBC context would go on with the old key or chain value and
    // ignore the new one.
    s.Reset();
    return true;
  });
}
OV_EXPORT BOOL TDEAGetStateParameters(HANDLE hState, void* pBuffer, UINT uKind) {
  return WithState<TDEAState>(hState, [&](TDEAState& s) {
    if (!pBuffer || uKind != INTL_TDEA_IV) return false;  // the key is never read back
    // This is the IV as last set, not the chain value reached by the CBC calls.
    memcpy(pBuffer, s.iv, 8);
    return true;
  });
}
// Runs ECB, where each block stands alone, so the stored IV has no effect on the result.
OV_EXPORT BOOL TDEAEncryptDataSSMode(BYTE* pData, UINT uBlocks, HANDLE hState) {
  return WithState<TDEAState>(hState, [&](TDEAState& s) { return BlockRun(s, "ECB", Op::Encrypt, pData, uBlocks); });
}
OV_EXPORT BOOL TDEADecryptDataSSMode(BYTE* pData, UINT uBlocks, HANDLE hState) {
  return WithState<TDEAState>(hState, [&](TDEAState& s) { return BlockRun(s, "ECB", Op::Decrypt, pData, uBlocks); });
}
OV_EXPORT BOOL TDEAEncryptDataCBCMode(BYTE* pData, UINT uBlocks, HANDLE hState) {
  return WithState<TDEAState>(hState, [&](TDEAState& s) { return BlockRun(s, "CBC", Op::Encrypt, pData, uBlocks); });
}
OV_EXPORT BOOL TDEADecryptDataCBCMode(BYTE* pData, UINT uBlocks, HANDLE hState) {
  return WithState<TDEAState>(hState, [&](TDEAState& s) { return BlockRun(s, "CBC", Op::Decrypt, pData, uBlocks); });
}
// The IV comes from the caller, and the one stored in the state is neither used nor changed. pMAC
// receives 8 bytes.
OV_EXPORT BOOL TDEAGetDataMAC(const BYTE* pData, const BYTE* pIV, UINT uLength, HANDLE hState, BYTE* pMAC) {
  return WithState<TDEAState>(hState, [&](TDEAState& s) {
    if (!pIV || !pMAC) return false;
    return s.CBCMAC("CBC", pData, uLength, pIV, pMAC);
  });
}

// ---- AES -------------------------------------------------------------------

OV_EXPORT HANDLE AESAcquireState(void) {
  return Guard<HANDLE>(nullptr, []() -> HANDLE { return NewCheckedHandle<AESState>(); });
}
OV_EXPORT BOOL AESReleaseState(HANDLE hState) { return ReleaseStateOf<AESState>(hState); }
OV_EXPORT BOOL AESSetStateParameters(HANDLE hState, const void* pValue, UINT uKind) {
  return WithState<AESState>(hState, [&](AESState& s) {
    if (!pValue) return false;
    switch (uKind) {
      // For keys the kind is itself the size in bits, so 256 reads 256 / 8 = 32 bytes.
      case 128:
      case 192:
      case 256:
        s.key.Assign(pValue, uKind / 8);
        s.keyBits = uKind;
        // A new key discards the GCM message and its tag, so GCM parameters have to be set after
        // the key.
        s.gcm = GCMCtx();
        break;
      case INTL_AES_IV:
        memcpy(s.iv, pValue, 16);
        break;
      case INTL_AES_MAC_PARAMETERS:
        memcpy(&s.mac, pValue, sizeof(s.mac));
        if (s.mac.dwMode != INTL_AES_MAC_CBC || s.mac.dwIVBits != 128) return false;
        s.hasMAC = true;
        // Returns without a reset: the MAC uses its own context, so running modes can continue.
        return true;
      case INTL_AES_GCM_PARAMETERS: {
        IntlAESGCMParameters p;
        memcpy(&p, pValue, sizeof(p));
        // GCM has its own contexts too, so starting a message leaves a running CBC or stream mode
        // alone.
        return s.StartGCM(p);
      }
      default:
        return false;
    }
    s.Reset();
    return true;
  });
}
OV_EXPORT BOOL AESGetStateParameters(HANDLE hState, void* pBuffer, UINT uKind) {
  return WithState<AESState>(hState, [&](AESState& s) {
    if (!pBuffer) return false;
    if (uKind == INTL_AES_IV) {
      memcpy(pBuffer, s.iv, 16);
      return true;
    }
    if (uKind != INTL_AES_GCM_TAG) return false;
    // Asking for the tag ends the message. The first read finalises it, later reads return the
    // stored tag, and with no message open the call fails.
    if (!s.gcm.tagReady && !s.FinishGCM()) return false;
    memcpy(pBuffer, s.gcm.tag, INTL_AES_GCM_TAG_SIZE);
    return true;
  });
}
// ECB and CBC take a count of 16-byte blocks, which BlockRun turns into bytes.
#define AES_BLOCK_EXPORT(name, mode, op)                                                                     \
  OV_EXPORT BOOL name(BYTE* pData, UINT uBlocks, HANDLE hState) {                                            \
    return WithState<AESState>(hState, [&](AESState& s) { return BlockRun(s, mode, op, pData, uBlocks); }); \
  }
// The stream modes take a length in bytes, which need not be a multiple of the block.
#define AES_STREAM_EXPORT(name, mode, op)                                                                  \
  OV_EXPORT BOOL name(BYTE* pData, UINT uLength, HANDLE hState) {                                          \
    return WithState<AESState>(hState, [&](AESState& s) { return s.Run(mode, op, pData, uLength); });   \
  }
// OFB and CTR have one export for both directions: they XOR the data with a key stream, so the
// same operation encrypts and decrypts. "CFB" without a number is the variant with 128-bit
// feedback.
AES_BLOCK_EXPORT(AESEncryptDataECBMode, "ECB", Op::Encrypt)
AES_BLOCK_EXPORT(AESDecryptDataECBMode, "ECB", Op::Decrypt)
AES_BLOCK_EXPORT(AESEncryptDataCBCMode, "CBC", Op::Encrypt)
AES_BLOCK_EXPORT(AESDecryptDataCBCMode, "CBC", Op::Decrypt)
AES_STREAM_EXPORT(AESEncryptDataCFB1Mode, "CFB1", Op::Encrypt)
AES_STREAM_EXPORT(AESDecryptDataCFB1Mode, "CFB1", Op::Decrypt)
AES_STREAM_EXPORT(AESEncryptDataCFB8Mode, "CFB8", Op::Encrypt)
AES_STREAM_EXPORT(AESDecryptDataCFB8Mode, "CFB8", Op::Decrypt)
AES_STREAM_EXPORT(AESEncryptDataCFB128Mode, "CFB", Op::Encrypt)
AES_STREAM_EXPORT(AESDecryptDataCFB128Mode, "CFB", Op::Decrypt)
AES_STREAM_EXPORT(AESEnDecryptDataOFBMode, "OFB", Op::Encrypt)
AES_STREAM_EXPORT(AESEnDecryptDataCTRMode, "CTR", Op::Encrypt)

OV_EXPORT BOOL AESGetDataMAC(const BYTE* pData, UINT uLength, BYTE* pMAC, UINT uMACBits, HANDLE hState) {
  // Uses the IV from the MAC parameters, so these must be set first. The MAC is cut to its leading
  // bytes: 32 bits return the first 4 bytes of the last block.
  return WithState<AESState>(hState, [&](AESState& s) {
    if (!s.hasMAC || !pMAC || uMACBits == 0 || uMACBits > 128 || uMACBits % 8 != 0) return false;
    uint8_t last[16];
    if (!s.CBCMAC("CBC", pData, uLength, s.mac.bIV, last)) return false;
    memcpy(pMAC, last, uMACBits / 8);
    return true;
  });
}
OV_EXPORT BOOL AESEncryptDataGCMMode(BYTE* pData, UINT uLength, HANDLE hState) {
  return WithState<AESState>(hState, [&](AESState& s) { return s.RunGCM(pData, uLength, false); });
}
OV_EXPORT BOOL AESDecryptDataGCMMode(BYTE* pData, UINT uLength, HANDLE hState) {
  return WithState<AESState>(hState, [&](AESState& s) { return s.RunGCM(pData, uLength, true); });
}

// The expanded-key record: u32 key bits, then the key.
OV_EXPORT BOOL AESExpandKey(const BYTE* pKey, UINT uKeyBits, BYTE* pExpandedKey) {
  // No round keys are computed; the key is stored as it is. A 128-bit key fills 4 + 16 = 20 bytes,
  // a 256-bit key 36, and the rest of the record stays zero.
  return GuardBool([&] {
    if (!pKey || !pExpandedKey || (uKeyBits != 128 && uKeyBits != 192 && uKeyBits != 256)) return false;
    memset(pExpandedKey, 0, INTL_AES_EXPANDED_KEY_SIZE);
    intl::WriteU32(pExpandedKey, uKeyBits);
    memcpy(pExpandedKey + 4, pKey, uKeyBits / 8);
    return true;
  });
}
// Encrypts or decrypts one block from an expanded-key record. The state is temporary, so each call
// sets up the cipher anew and nothing carries over between calls.
static bool OneBlock(const BYTE* in, BYTE* out, const BYTE* expanded, bool enc) {
  if (!in || !out || !expanded) return false;
  uint32_t bits = intl::ReadU32(expanded);
  // The size is read from the caller's record and decides how many key bytes are copied, so other
  // values are refused first.
  if (bits != 128 && bits != 192 && bits != 256) return false;
  AESState s;
  s.keyBits = bits;
  s.key.Assign(expanded + 4, bits / 8);
  // Working on a local copy lets in and out be the same buffer and leaves out unchanged when the
  // cipher fails.
  uint8_t block[16];
  memcpy(block, in, 16);
  if (!s.Run("ECB", enc ? Op::Encrypt : Op::Decrypt, block, 16)) return false;
  memcpy(out, block, 16);
  return true;
}
OV_EXPORT BOOL AESCipher(const BYTE* pIn, BYTE* pOut, const BYTE* pExpandedKey) {
  return GuardBool([&] { return OneBlock(pIn, pOut, pExpandedKey, true); });
}
OV_EXPORT BOOL AESInverseCipher(const BYTE* pIn, BYTE* pOut, const BYTE* pExpandedKey) {
  return GuardBool([&] { return OneBlock(pIn, pOut, pExpandedKey, false); });
}

// ---- RC2 -------------------------------------------------------------------

OV_EXPORT HANDLE RC2AcquireState(void) {
  return Guard<HANDLE>(nullptr, []() -> HANDLE { return NewCheckedHandle<RC2State>(); });
}
OV_EXPORT BOOL RC2ReleaseState(HANDLE hState) { return ReleaseStateOf<RC2State>(hState); }
// The key length must be set before the key, because it tells how many bytes to copy from pValue.
// The effective bits are needed before the first CBC call.
OV_EXPORT BOOL RC2SetStateParameters(HANDLE hState, const void* pValue, UINT uKind) {
  return WithState<RC2State>(hState, [&](RC2State& s) {
    if (!pValue) return false;
    uint32_t w = 0;
    switch (uKind) {
      case INTL_RC2_EFFECTIVE_BITS:
        memcpy(&w, pValue, 4);
        // The upper limit of 1024 bits equals the longest key accepted below, 128 bytes.
        if (w == 0 || w > 1024) return false;
        s.effectiveBits = w;
        break;
      case INTL_RC2_KEY_LENGTH:
        memcpy(&w, pValue, 4);
        if (w == 0 || w > 128) return false;
        s.keyLength = w;
        break;
      case INTL_RC2_KEY:
        if (s.keyLength == 0) return false;
        s.key.Assign(pValue, s.keyLength);
        break;
      case INTL_RC2_IV:
        memcpy(s.iv, pValue, 8);
        break;
      default:
        return false;
    }
    // Each accepted setting restarts the chain from the stored IV.
    s.Reset();
    return true;
  });
}
OV_EXPORT BOOL RC2GetStateParameters(HANDLE hState, void* pBuffer, UINT uKind) {
  return WithState<RC2State>(hState, [&](RC2State& s) {
    if (!pBuffer) return false;
    if (uKind == INTL_RC2_IV) {
      memcpy(pBuffer, s.iv, 8);
      return true;
    }
    if (uKind == INTL_RC2_EFFECTIVE_BITS || uKind == INTL_RC2_KEY_LENGTH) {
      // Both values read as 0 until they are set. The key itself has no kind here and cannot be
      // read back.
      uint32_t w = uKind == INTL_RC2_EFFECTIVE_BITS ? s.effectiveBits : s.keyLength;
      memcpy(pBuffer, &w, 4);
      return true;
    }
    return false;
  });
}
OV_EXPORT BOOL RC2EncryptDataCBCMode(BYTE* pData, UINT uBlocks, HANDLE hState) {
  return WithState<RC2State>(hState, [&](RC2State& s) {
    // Fails until the effective bits are set; Run itself checks for a missing key.
    return s.effectiveBits && BlockRun(s, "CBC", Op::Encrypt, pData, uBlocks);
  });
}
OV_EXPORT BOOL RC2DecryptDataCBCMode(BYTE* pData, UINT uBlocks, HANDLE hState) {
  return WithState<RC2State>(hState, [&](RC2State& s) {
    // The same condition as for encryption. Decrypting after encrypting on one state starts from
    // the stored IV again, because the direction has changed.
    return s.effectiveBits && BlockRun(s, "CBC", Op::Decrypt, pData, uBlocks);
  });
}
