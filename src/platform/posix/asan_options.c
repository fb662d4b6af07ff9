/* Linked into every sanitized executable when 32-bit programs run under qemu's user-mode
   emulator. Everything else of the sanitizers works there; leaks are still checked
   wherever 32-bit code runs natively. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) {
  /* No leak check: qemu (10.0 too) has neither ptrace nor the clone LSan stops threads by. */
  return "detect_leaks=0";
}
