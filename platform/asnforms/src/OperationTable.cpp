// Compile-time check of the operation list: within each interface the
// numbers run on without a gap from the first one, so the number written
// beside an operation is its position. The slot test checks the positions
// the compiler gave.

#include "asnforms/PKIFormats.h"

namespace asn {
namespace {

constexpr bool Consecutive(const int* ops, int first) {
  for (int i = 0; ops[i] >= 0; ++i)
    if (ops[i] != first + i) return false;
  return true;
}

constexpr int Count(const int* ops) {
  int n = 0;
  while (ops[n] >= 0) ++n;
  return n;
}

#define PKI_IFACE_BEGIN(Name, Base, first, iid) constexpr int s_ops##Name[] = {
#define PKI_OP(Name, op, Ret, Method, Params) op,
#define PKI_RESERVED(Name, op) op,
#define PKI_IFACE_END(Name) -1};
#include "asnforms/PKIInterfaces.def"
#undef PKI_IFACE_BEGIN
#undef PKI_OP
#undef PKI_RESERVED
#undef PKI_IFACE_END

template <class I>
constexpr int EndOf();

#define PKI_IFACE_BEGIN(Name, Base, first, iid)                                                      \
  static_assert(Consecutive(s_ops##Name, first), #Name ": operation numbers must run on");         \
  template <>                                                                                       \
  constexpr int EndOf<Name>() {                                                                     \
    return first + Count(s_ops##Name);                                                              \
  }
#define PKI_OP(Name, op, Ret, Method, Params)
#define PKI_RESERVED(Name, op)
#define PKI_IFACE_END(Name)
#include "asnforms/PKIInterfaces.def"
#undef PKI_IFACE_BEGIN
#undef PKI_OP
#undef PKI_RESERVED
#undef PKI_IFACE_END

template <>
constexpr int EndOf<PKIRoot>() {
  return 0;
}

// An interface's numbers begin where its base's end.
#define PKI_IFACE_BEGIN(Name, Base, first, iid) \
  static_assert(EndOf<Base>() == first, #Name ": first operation must follow its base");
#define PKI_OP(Name, op, Ret, Method, Params)
#define PKI_RESERVED(Name, op)
#define PKI_IFACE_END(Name)
#include "asnforms/PKIInterfaces.def"
#undef PKI_IFACE_BEGIN
#undef PKI_OP
#undef PKI_RESERVED
#undef PKI_IFACE_END

}  // namespace
}  // namespace asn
