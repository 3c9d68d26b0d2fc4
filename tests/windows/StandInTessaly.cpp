// A stand-in for the Tessaly program that cuer.exe starts: it notes its own
// command line in "Tessaly.started" beside itself and answers every HTTP
// request with 200 on the address named in "Tessaly.address" beside itself,
// on the A port for "-a" and the B port for "-b", for at most a minute and
// for two seconds after its first answer.
// clang-format off
#include <winsock2.h> // before windows.h, which would bring the old sockets
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD kLifetimeMs = 60000;
constexpr DWORD kAfterAnswerMs = 2000;

std::wstring ownFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::string readAddress(const std::wstring& folder) {
    char address[64] = {};
    if (std::FILE* file = _wfopen((folder + L"Tessaly.address").c_str(), L"rb")) {
        const size_t length = std::fread(address, 1, sizeof(address) - 1, file);
        std::fclose(file);
        address[length] = '\0';
    }
    std::string text(address);
    return text.substr(0, text.find_first_of("\r\n"));
}

bool noteCommandLine(const std::wstring& folder) {
    std::FILE* file = _wfopen((folder + L"Tessaly.started").c_str(), L"wb");
    if (!file) {
        return false;
    }
    const wchar_t* line = GetCommandLineW();
    const int length = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes.data(), length, nullptr, nullptr);
    const bool written = std::fwrite(bytes.c_str(), 1, std::strlen(bytes.c_str()), file) ==
                         std::strlen(bytes.c_str());
    return std::fclose(file) == 0 && written;
}

void answer(SOCKET client) {
    char request[4096];
    recv(client, request, sizeof(request), 0);
    static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                "Content-Length: 24\r\nConnection: close\r\n\r\n"
                                "{\"version\":\"stand-in\"}  ";
    send(client, reply, static_cast<int>(sizeof(reply) - 1), 0);
    shutdown(client, SD_SEND);
    closesocket(client);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring folder = ownFolder();
    if (!noteCommandLine(folder)) {
        return 3;
    }
    const bool portB = argc > 1 && std::wcscmp(argv[1], L"-b") == 0;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return 4;
    }
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(portB ? 49914 : 49913);
    if (listener == INVALID_SOCKET ||
        inet_pton(AF_INET, readAddress(folder).c_str(), &address.sin_addr) != 1 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 8) != 0) {
        return 5;
    }
    const DWORD started = GetTickCount();
    DWORD firstAnswer = 0;
    // Ends soon after its first answer: under Wine it holds the standard
    // output of the process that started it, which the test waits for.
    while (GetTickCount() - started < kLifetimeMs &&
           (firstAnswer == 0 || GetTickCount() - firstAnswer < kAfterAnswerMs)) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listener, &ready);
        timeval wait{1, 0};
        if (select(0, &ready, nullptr, nullptr, &wait) > 0) {
            const SOCKET client = accept(listener, nullptr, nullptr);
            if (client != INVALID_SOCKET) {
                answer(client);
                firstAnswer = firstAnswer == 0 ? GetTickCount() | 1 : firstAnswer;
            }
        }
    }
    closesocket(listener);
    WSACleanup();
    return 0;
}
