#pragma once

namespace Qo {

// The help article the launcher opens when no game is running.
extern const char16_t kHelpPageAddress[];

// Opens `address` with the shell's "open" verb; true when the shell accepted it.
bool OpenUrl(const char16_t* address);

}  // namespace Qo
