/* Linked into every sanitized executable when 32-bit programs run under a user-mode
   emulator: LeakSanitizer stops the world with ptrace at exit, which the emulator does
   not provide, and the process would hang there. Everything else of the sanitizers
   works; leaks are still checked wherever 32-bit code runs natively. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "detect_leaks=0"; }
