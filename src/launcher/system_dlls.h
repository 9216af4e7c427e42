// Where the Windows program takes the DLLs it loads after its start: from the system
// folder only, never from beside the program, where anyone who can write a file
// there could put one of the same name.
#pragma once

// Called first by the entry, before any DLL is loaded on demand.
void LoadDllsOnlyFromSystem();
