/* Imports winhttp.dll and mswsock.dll the ordinary way, as the helper once did: the
   loader maps them before the program starts, from beside it first. */
#include <winsock2.h>
#include <mswsock.h>
#include <winhttp.h>

int main(void) {
  URL_COMPONENTS parts;
  ZeroMemory(&parts, sizeof parts);
  parts.dwStructSize = sizeof parts;
  DWORD received = 0;
  BOOL cracked = WinHttpCrackUrl(L"http://localhost", 0, 0, &parts);
  BOOL accepted = AcceptEx(INVALID_SOCKET, INVALID_SOCKET, NULL, 0, 0, 0, &received, NULL);
  return cracked && !accepted ? 0 : 1;
}
