// The entry points of winhttp.dll, bcrypt.dll, mswsock.dll and iphlpapi.dll
// that this program uses, loaded from System32 when first called instead of
// imported. None of them is a KnownDLL: imported, each would be looked for in the
// program's own folder first (a Downloads folder, say), before anything of
// the program runs. The link takes these definitions in place of the
// import libraries, which it is not given: a call to any other function of
// these DLLs fails to link instead of quietly importing it.
#include <winsock2.h>
// winsock2.h first: windows.h would otherwise bring the old winsock.h.
#include <bcrypt.h>
#include <iphlpapi.h>
#include <mswsock.h>
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/windows_system_dlls.hpp"
#include "platform/windows_text.hpp"

namespace {

constexpr const wchar_t* WINHTTP = L"winhttp.dll";
constexpr const wchar_t* BCRYPT = L"bcrypt.dll";
constexpr const wchar_t* MSWSOCK = L"mswsock.dll";
constexpr const wchar_t* IPHLPAPI = L"iphlpapi.dll";

FARPROC system_entry(const wchar_t* library, const char* name) {
  HMODULE module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  FARPROC entry = module ? ::GetProcAddress(module, name) : nullptr;
  if (!entry) {
    throw std::runtime_error(std::string("cannot load ") + name + " from the system folder: " +
                             platform::windows::system_message(::GetLastError()));
  }
  return entry;
}

template <typename Function>
Function entry(const wchar_t* library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(system_entry(library, name)));
}

}  // namespace

void platform::windows::load_system_dlls() {
  // Never freed: the process ends with them loaded.
  for (const wchar_t* library : {WINHTTP, BCRYPT, MSWSOCK}) {
    ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
}

// Each defines the declared function: it loads the system's own once and
// passes the call on.
#define SYSTEM_FUNCTION(library, result, name, parameters, arguments) \
  result WINAPI name parameters {                                     \
    static const auto real = entry<decltype(&name)>(library, #name);  \
    return real arguments;                                            \
  }

SYSTEM_FUNCTION(WINHTTP, HINTERNET, WinHttpOpen,
                (LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags),
                (agent, access, proxy, bypass, flags))
SYSTEM_FUNCTION(WINHTTP, WINBOOL, WinHttpGetIEProxyConfigForCurrentUser,
                (WINHTTP_CURRENT_USER_IE_PROXY_CONFIG * config), (config))
SYSTEM_FUNCTION(WINHTTP, HINTERNET, WinHttpConnect,
                (HINTERNET session, LPCWSTR host, INTERNET_PORT port, DWORD reserved),
                (session, host, port, reserved))
SYSTEM_FUNCTION(WINHTTP, HINTERNET, WinHttpOpenRequest,
                (HINTERNET connection, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                 LPCWSTR referrer, LPCWSTR* types, DWORD flags),
                (connection, verb, object, version, referrer, types, flags))
SYSTEM_FUNCTION(WINHTTP, WINBOOL, WinHttpSetOption,
                (HINTERNET handle, DWORD option, LPVOID buffer, DWORD length),
                (handle, option, buffer, length))
SYSTEM_FUNCTION(WINHTTP, WINHTTP_STATUS_CALLBACK, WinHttpSetStatusCallback,
                (HINTERNET handle, WINHTTP_STATUS_CALLBACK callback, DWORD flags,
                 DWORD_PTR reserved),
                (handle, callback, flags, reserved))
SYSTEM_FUNCTION(WINHTTP, WINBOOL, WinHttpSetTimeouts,
                (HINTERNET handle, int resolve, int connect, int send, int receive),
                (handle, resolve, connect, send, receive))
SYSTEM_FUNCTION(WINHTTP, WINBOOL, WinHttpAddRequestHeaders,
                (HINTERNET request, LPCWSTR headers, DWORD length, DWORD flags),
                (request, headers, length, flags))
SYSTEM_FUNCTION(WINHTTP, WINBOOL, WinHttpSendRequest,
                (HINTERNET request, LPCWSTR headers, DWORD headers_length, LPVOID data,
                 DWORD data_length, DWORD total_length, DWORD_PTR context),
                (request, headers, headers_length, data, data_length, total_length, context))
SYSTEM_FUNCTION(WINHTTP, WINBOOL, WinHttpReceiveResponse, (HINTERNET request, LPVOID reserved),
                (request, reserved))
SYSTEM_FUNCTION(WINHTTP, WINBOOL, WinHttpQueryHeaders,
                (HINTERNET request, DWORD level, LPCWSTR name, LPVOID buffer, LPDWORD length,
                 LPDWORD index),
                (request, level, name, buffer, length, index))
SYSTEM_FUNCTION(WINHTTP, WINBOOL, WinHttpQueryAuthSchemes,
                (HINTERNET request, LPDWORD supported, LPDWORD first, LPDWORD target),
                (request, supported, first, target))
SYSTEM_FUNCTION(WINHTTP, WINBOOL, WinHttpSetCredentials,
                (HINTERNET request, DWORD target, DWORD scheme, LPCWSTR user, LPCWSTR password,
                 LPVOID reserved),
                (request, target, scheme, user, password, reserved))
SYSTEM_FUNCTION(WINHTTP, WINBOOL, WinHttpQueryDataAvailable, (HINTERNET request, LPDWORD available),
                (request, available))
SYSTEM_FUNCTION(WINHTTP, WINBOOL, WinHttpReadData,
                (HINTERNET request, LPVOID buffer, DWORD wanted, LPDWORD read),
                (request, buffer, wanted, read))
SYSTEM_FUNCTION(WINHTTP, WINBOOL, WinHttpCloseHandle, (HINTERNET handle), (handle))

SYSTEM_FUNCTION(BCRYPT, NTSTATUS, BCryptGenRandom,
                (BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length, ULONG flags),
                (algorithm, buffer, length, flags))
SYSTEM_FUNCTION(BCRYPT, NTSTATUS, BCryptOpenAlgorithmProvider,
                (BCRYPT_ALG_HANDLE * algorithm, LPCWSTR id, LPCWSTR implementation, ULONG flags),
                (algorithm, id, implementation, flags))
SYSTEM_FUNCTION(BCRYPT, NTSTATUS, BCryptCloseAlgorithmProvider,
                (BCRYPT_ALG_HANDLE algorithm, ULONG flags), (algorithm, flags))
SYSTEM_FUNCTION(BCRYPT, NTSTATUS, BCryptCreateHash,
                (BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR object,
                 ULONG object_length, PUCHAR secret, ULONG secret_length, ULONG flags),
                (algorithm, hash, object, object_length, secret, secret_length, flags))
SYSTEM_FUNCTION(BCRYPT, NTSTATUS, BCryptHashData,
                (BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG length, ULONG flags),
                (hash, input, length, flags))
SYSTEM_FUNCTION(BCRYPT, NTSTATUS, BCryptFinishHash,
                (BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG length, ULONG flags),
                (hash, output, length, flags))
SYSTEM_FUNCTION(BCRYPT, NTSTATUS, BCryptDestroyHash, (BCRYPT_HASH_HANDLE hash), (hash))

SYSTEM_FUNCTION(IPHLPAPI, DWORD, GetExtendedTcpTable,
                (PVOID table, PDWORD size, WINBOOL order, ULONG family, TCP_TABLE_CLASS kind,
                 ULONG reserved),
                (table, size, order, family, kind, reserved))

#undef SYSTEM_FUNCTION

// Asio accepts through AcceptEx and reads the addresses with
// GetAcceptExSockaddrs, both exported by mswsock.dll. Winsock hands out the
// same functions of its own provider (which it loads from System32) through
// WSAIoctl; they are asked for on the first listening socket.
namespace {

std::atomic<LPFN_ACCEPTEX> accept_ex{nullptr};
std::atomic<LPFN_GETACCEPTEXSOCKADDRS> accept_ex_sockaddrs{nullptr};

template <typename Function>
Function extension(SOCKET socket, GUID id) {
  Function function = nullptr;
  DWORD returned = 0;
  if (::WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function,
                 sizeof function, &returned, nullptr, nullptr) == SOCKET_ERROR) {
    return nullptr;
  }
  return function;
}

}  // namespace

WINBOOL WINAPI AcceptEx(SOCKET listening, SOCKET accepted, PVOID buffer, DWORD received_length,
                        DWORD local_length, DWORD remote_length, LPDWORD received,
                        LPOVERLAPPED overlapped) {
  if (!accept_ex.load()) {
    accept_ex_sockaddrs.store(
        extension<LPFN_GETACCEPTEXSOCKADDRS>(listening, WSAID_GETACCEPTEXSOCKADDRS));
    accept_ex.store(extension<LPFN_ACCEPTEX>(listening, WSAID_ACCEPTEX));
  }
  LPFN_ACCEPTEX function = accept_ex.load();
  if (!function) return FALSE;  // WSAIoctl's error stays the last error
  return function(listening, accepted, buffer, received_length, local_length, remote_length,
                  received, overlapped);
}

VOID WINAPI GetAcceptExSockaddrs(PVOID buffer, DWORD received_length, DWORD local_length,
                                 DWORD remote_length, struct sockaddr** local, LPINT local_size,
                                 struct sockaddr** remote, LPINT remote_size) {
  // Only called on what an AcceptEx of ours completed, so it is known.
  accept_ex_sockaddrs.load()(buffer, received_length, local_length, remote_length, local,
                             local_size, remote, remote_size);
}

bool platform::windows::under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
