#pragma once
// AlgorithmParametersBinding: binds one provider facade (CSP or CSPI) to the
// parameter set a key carries, and on each call chooses the facade's plain
// operation (its default set) or the ...WithParams twin (the key's set). It
// lives on the stack for one operation, or beside a key in a key context.

#include "AlgorithmParameterSet.h"
#include "CSPTypes.h"

class CSP;
class CSPI;

// The key objects' parameter interfaces of asnforms, by position.
class IPKIParameterObject {
 public:
  virtual DWORD Release() = 0;                                     // 0
  virtual DWORD QueryInterface(DWORD dwId, void** ppInterface) = 0;  // 1
 protected:
  ~IPKIParameterObject() = default;
};
enum : DWORD { PKI_IID_PARAMETER_SET = 4215, PKI_IID_PARAMETER_SET_I = 4230 };

class IPKIParameterSet : public IPKIParameterObject {
 public:
  virtual DWORD Reserved2() = 0;                                                 // 2
  virtual DWORD StoreSet(const AlgorithmParameterSet* pSet, DWORD dwKind) = 0;   // 3, 0 success
  virtual DWORD GetKind() = 0;                                                   // 4
  virtual DWORD GetSet(DWORD dwKind, AlgorithmParameterSet* pSet) = 0;           // 5, 0 success
  virtual DWORD DeclareKind(DWORD dwKind) = 0;                                   // 6, 0 success
 protected:
  ~IPKIParameterSet() = default;
};

class IPKIParameterSetI : public IPKIParameterObject {
 public:
  virtual DWORD Reserved2() = 0;
  virtual DWORD Reserved3() = 0;
  virtual DWORD Reserved4() = 0;
  virtual DWORD Reserved5() = 0;
  virtual DWORD Reserved6() = 0;
  virtual DWORD Reserved7() = 0;
  virtual DWORD GetKind() = 0;                                          // 8
  virtual DWORD GetSet(DWORD dwKind, AlgorithmParameterSet* pSet) = 0;  // 9, 0 success
 protected:
  ~IPKIParameterSetI() = default;
};

struct AlgorithmParametersBinding {
  DWORD initialised = 0;
  void* provider = nullptr;
  DWORD allowDefault = 0;
  DWORD useOwnSet = 0;
  DWORD kind = 0;
  AlgorithmParameterSet set = {};
  IPKIParameterObject* parameters = nullptr;
  bool bInternational = false;

  AlgorithmParametersBinding() = default;
  AlgorithmParametersBinding(const AlgorithmParametersBinding&) = delete;
  AlgorithmParametersBinding& operator=(const AlgorithmParametersBinding&) = delete;
  // End of life releases the key's parameter interface.
  ~AlgorithmParametersBinding();

  // BindCSPI binds the international facade to `pKeyObject` (a key object of
  // asnforms, or null).
  static void BindCSPI(AlgorithmParametersBinding* pBinding, CSPI* pCSPI, IPKIParameterObject* pKeyObject,
                       DWORD dwAllowDefault, DWORD dwUseDefaultPRNG);
  // SetDefaultParameters drops the key's interface and takes the facade's
  // default generator as the only member of the set; 1, or 0 when unusable.
  DWORD SetDefaultParameters();

  // The international operations; the facade's results pass through, 2 when
  // the binding is not usable.
  CSPResult RSACheckPrivateKey(const BYTE* pParameters, const BYTE* pPrivateKey, const BYTE* pPublicKey);
  CSPResult RSAGetPublicKey(const BYTE* pParameters, const BYTE* pPrivateKey, BYTE* pPublicKey);
  CSPResult ECDSACheckPrivateKey(const BYTE* pParameters, const BYTE* pPrivateKey, const BYTE* pPublicKey);
  CSPResult ECDSAGetPublicKey(const BYTE* pParameters, const BYTE* pPrivateKey, BYTE* pPublicKey);

 private:
  bool SetIsEmpty() const;
  // 0: plain operation, 1: with the set, 2: unusable.
  int Choice() const;
};
