// The DLLs that are not among Windows' known DLLs are imported with a delay
// (cmake/DelayImports.cmake): the loader maps them on their first call, through the
// hook below, from the system folder alone. The process's default search is narrowed
// the same way for every other load by name.
#include "launcher/system_dlls.h"

#include <windows.h>
#include <delayimp.h>

namespace {

FARPROC WINAPI LoadFromSystemFolder(unsigned notice, PDelayLoadInfo info) {
  if (notice != dliNotePreLoadLibrary) return nullptr;
  return reinterpret_cast<FARPROC>(LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace

// The delay-load helper asks this hook (declared extern "C" by delayimp.h) before it
// loads a DLL itself.
PfnDliHook __pfnDliNotifyHook2 = LoadFromSystemFolder;

void LoadDllsOnlyFromSystem() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }
