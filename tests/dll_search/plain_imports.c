/* Imports winhttp.dll and mswsock.dll the ordinary way, as the helper once did: the
   loader maps them before the program starts, from beside it first. The functions are
   only named, never called: a planted DLL serves none of them. */
#include <winsock2.h>
#include <mswsock.h>
#include <winhttp.h>

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 1000) return 0;
  URL_COMPONENTS parts;
  ZeroMemory(&parts, sizeof parts);
  parts.dwStructSize = sizeof parts;
  DWORD received = 0;
  BOOL cracked = WinHttpCrackUrl(L"http://localhost", 0, 0, &parts);
  BOOL accepted = AcceptEx(INVALID_SOCKET, INVALID_SOCKET, NULL, 0, 0, 0, &received, NULL);
  return cracked && !accepted ? 0 : 1;
}
