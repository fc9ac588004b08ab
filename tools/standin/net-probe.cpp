// kestrune-net-probe HOST [PORT]: resolves a host name and opens a TCP connection to it the
// way a Windows program does (Winsock), printing the addresses and the outcome. It shows,
// from inside Wine, that the stand-in host names resolve where the program runs and that
// its sockets reach the stand-in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kestrune-net-probe HOST [PORT]\n");
    return 2;
  }
  const char* port = argc == 3 ? argv[2] : "443";
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    std::printf("error=WSAStartup\n");
    return 1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = getaddrinfo(argv[1], port, &hints, &list); rc != 0) {
    std::printf("error=cannot resolve %s (%d)\n", argv[1], rc);
    return 1;
  }
  bool connected = false;
  for (addrinfo* a = list; a && !connected; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    DWORD len = sizeof text;
    WSAAddressToStringA(a->ai_addr, static_cast<DWORD>(a->ai_addrlen), nullptr, text, &len);
    std::printf("address=%s\n", text);
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    connected = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
    closesocket(s);
  }
  freeaddrinfo(list);
  std::printf(connected ? "connected\n" : "error=no address accepted a connection\n");
  WSACleanup();
  return connected ? 0 : 1;
}
