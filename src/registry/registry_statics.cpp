// The registry's statics. The listener table and the keep-alive policies are built and
// destroyed by the module's start-up sequence (src/startup/); the two stateless
// policies are constant.
#include "registry/listener_table.h"
#include "registry/release_policy.h"

namespace Qo {

ObjectRegistry* gObjectRegistry = nullptr;

constinit StaticObject<ListenerTable> gListenerTable;
constinit NullPolicy gNullPolicy;
constinit UnregisterPolicy gUnregisterPolicy;
constinit StaticObject<KeepAlivePolicy> gKeepAlivePolicies[kKeepAlivePolicyCount];

}  // namespace Qo
