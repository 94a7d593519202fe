#ifndef OV_WEB_IRPCACCESSORS_H
#define OV_WEB_IRPCACCESSORS_H

// The typed accessors of the service's JSON values, declared from their
// fixed-order list (IRPCAccessors.def). Method handlers see only these.

#include "RPCBaseObject.h"
#include "winport.h"

// The interface ids QueryInterface answers to.
enum RPCInterfaceId : UINT {
  RPC_INTERFACE_ITEM = 1,
  RPC_INTERFACE_ARRAY = 2,
  RPC_INTERFACE_OBJECT = 3,
};

// The type code of an item. These differ from the value kinds of JSONValue
// (where 1 is a string and 3 a number).
enum RPCItemType : UINT {
  RPC_ITEM_NULL = 0,
  RPC_ITEM_BOOLEAN = 1,
  RPC_ITEM_NUMBER = 2,
  RPC_ITEM_STRING = 3,
  RPC_ITEM_ARRAY = 4,
  RPC_ITEM_OBJECT = 5,
  // Asks JSONRPCItem::SetValue to take the type from the value.
  RPC_ITEM_DETECT = 65535,
};

class IRPCItem;
class IRPCArray;
class IRPCObject;

// What the three accessors share: asked for an interface id, an accessor
// gives itself for its own id only (no reference taken). The setters that
// take another accessor ask it through this base, so that one of the wrong
// kind is refused rather than called in the wrong place.
class IRPCAccessor : public RPCBaseObject {
 public:
  virtual BOOL QueryInterface(UINT dwId, void** ppObject) = 0;

 protected:
  ~IRPCAccessor() override = default;
};

#define RPC_IFACE_BEGIN(Name, id)                 \
  class Name : public IRPCAccessor {              \
   public:                                        \
    static constexpr UINT kInterfaceId = id;
#define RPC_BASE(Name, position, name)
#define RPC_OP(Name, position, Ret, Method, Params) virtual Ret Method Params = 0;
#define RPC_IFACE_END(Name)    \
   protected:                  \
    ~Name() override = default; \
  };
#include "IRPCAccessors.def"
#undef RPC_IFACE_BEGIN
#undef RPC_BASE
#undef RPC_OP
#undef RPC_IFACE_END

#endif
