/*
 * Defines the help article address, whose host the build supplies, and opens an address through
 * the platform shell. A result above 32 counts as accepted.
 */
#include "launcher/help_page.h"

#include "platform/platform.h"

#ifndef QO_HELP_HOST
#error "QO_HELP_HOST names the help site; the build sets it"
#endif

namespace Qo {

const char16_t kHelpPageAddress[] =
    u"http://" QO_HELP_HOST "/en/article/where-can-i-find-the-quorvel-recovery-app/";

bool OpenUrl(const char16_t* address) { return Platform::ShellOpen(address) > 32; }

}  // namespace Qo
