// What the test programs and benchmarks ask of the OS layer beyond the libraries' own
// needs: hooks that make the system refuse or answer in their place, child processes,
// the server end of a pipe, and windows to act on. Kept out of the installed headers.
#pragma once

#include "platform/platform.h"

namespace Qo::Platform {

// While a message box hook is set, MessageBox8 asks it instead and returns its answer.
using MessageBoxHook = int (*)(const char* caption, const char* text, uint32_t style);
void MessageBoxSetTestHook(MessageBoxHook hook);

// Tests make the system refuse: while a hook is set, each reserve, commit or combined
// call asks it first and fails when it returns true. Null removes the hook.
enum class MemOp { kReserve, kCommit, kReserveCommit, kDecommit };
using MemRefusalHook = bool (*)(MemOp op, size_t size);
void MemSetRefusalHook(MemRefusalHook hook);

// ---- Child processes (the test programs start the launcher and its peers) ---------

using ProcessHandle = void*;
// Starts `program` with `argc` arguments. On Windows the command line is the program
// and the arguments joined by spaces, each one that holds a blank (or is empty) wrapped
// in quotes, handed to the 8-bit process creation byte for byte; the POSIX entry joins
// its arguments the same way, so a child sees the same command-line tail on both.
ProcessHandle ProcessStart(const char* program, const char* const* args, int argc);
// Waits up to `ms` for the process to end; on kObtained `*exitCode` holds its exit code
// (a process that ends with -1 reports -1, as the 32-bit value 0xFFFFFFFF).
WaitResult ProcessWait(ProcessHandle process, uint32_t ms, int32_t* exitCode);
// Waits up to `ms` for the process and every process started from it, at any depth, to
// end (Windows: the job the child is started in; POSIX: a descriptor every descendant
// inherits, unless it closes it). A test that reads what such a process left behind waits
// for this first. kFailed when the descendants cannot be followed.
WaitResult ProcessTreeWait(ProcessHandle process, uint32_t ms);
void ProcessKill(ProcessHandle process);
void ProcessClose(ProcessHandle process);
// Puts `program` in the place of the running one, in the same process (POSIX exec: the
// id and the environment stay). Returns false when it cannot; Windows has no such call.
bool ProcessReplace(const char* program, const char* const* args, int argc);

// ---- Pipe server and windows ----------------------------------------------------

// The server end, for the test programs that stand in for the game: one instance,
// inbound, byte stream. Null on failure.
PipeHandle PipeServerCreate(const char* path);
// Waits for a client; true once one is connected.
bool PipeServerAccept(PipeHandle pipe);
// Reads up to `size` bytes: the count read, 0 at the end of the client's data, -1 on
// error.
int PipeRead(PipeHandle pipe, void* buffer, uint32_t size);
// Drops the client and listens again.
bool PipeServerDisconnect(PipeHandle pipe);

// For the test programs: a plain visible top-level window of the calling thread
// (optionally shown minimised), its state, and the message pump that lets other
// processes act on it.
WindowHandle TestWindowCreate(const char* title, bool minimised);
void TestWindowDestroy(WindowHandle window);
bool WindowIsMinimised(WindowHandle window);
WindowHandle ForegroundWindow();
// Dispatches the calling thread's pending messages for about `ms` milliseconds.
void PumpMessages(uint32_t ms);

// For the tests of a box that another thread of the process shows: what a user sees of
// a window (class name, text, child controls, the default button) and the user's ways
// of answering it. The readers return the length stored in `buffer` (zero-terminated),
// 0 when there is nothing to read. POSIX has no windows: it finds and reads nothing.
int WindowClassName(WindowHandle window, char* buffer, int size);
int WindowText(WindowHandle window, char* buffer, int size);
// Calls `callback` for each child window (controls included) until it returns false.
void EnumChildWindowsOf(WindowHandle parent,
                        bool (*callback)(WindowHandle child, uintptr_t context), uintptr_t context);
int WindowControlId(WindowHandle window);
// True for the push button that Enter presses.
bool ButtonIsDefault(WindowHandle button);
// Presses and releases the mouse button over the button.
void ButtonClick(WindowHandle button);
// Presses and releases Enter in the window, as the keyboard would.
void WindowPressEnter(WindowHandle window);

}  // namespace Qo::Platform
