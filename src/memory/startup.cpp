// A module's start-up hold on the shared heap and the singleton registry. Linked as an
// object of its own into every module that takes part in the process-wide heap (the
// launcher, loadable modules), so that a module acquires both as it starts and lets go
// of both as it ends.
#include "memory/startup.h"

#include "memory/single_mgr.h"

namespace Qo {
namespace {

// Built before every other static of the module and therefore destroyed after all of
// them: whatever they free at exit still finds the heap.
[[gnu::init_priority(101)]] SharedHeapGuard gHeapGuard;

// The module's attachment to the registry. The heap's lookup has attached already, so
// construction changes nothing; the detach at exit gives up that attachment before the
// guard's release drops the module's last reference.
class RegistryAttachment {
 public:
  RegistryAttachment() : mAttached(SingleMgr::Attach()) {}
  ~RegistryAttachment() {
    if (mAttached) SingleMgr::Detach();
  }
  RegistryAttachment(const RegistryAttachment&) = delete;
  RegistryAttachment& operator=(const RegistryAttachment&) = delete;

 private:
  bool mAttached;
};

[[gnu::init_priority(102)]] RegistryAttachment gRegistryAttachment;

}  // namespace

const SharedHeapGuard& ModuleHeapGuard() {
  return gHeapGuard;
}

}  // namespace Qo
