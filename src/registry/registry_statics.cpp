// The registry's statics, built in this order at start-up and destroyed in reverse at
// exit: the listener table, the two stateless policies (constant, nothing runs for
// them), then the keep-alive policies.
#include "registry/listener_table.h"
#include "registry/release_policy.h"

namespace Qo {

ObjectRegistry* gObjectRegistry = nullptr;

ListenerTable gListenerTable;
constinit NullPolicy gNullPolicy;
constinit UnregisterPolicy gUnregisterPolicy;
KeepAlivePolicy gKeepAlivePolicies[kKeepAlivePolicyCount];

}  // namespace Qo
