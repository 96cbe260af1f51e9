// The seam to the operating system: everything that differs between Linux and
// Windows sits behind these functions, and nowhere else does the program ask
// which system it runs on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// Writes the bytes to standard error with as few system calls as the system
// allows (one for any line the program writes), retrying short writes.
void writeStderr(std::string_view bytes);

struct LocalTime {
    int year;    // e.g. 2026
    int month;   // 1..12
    int day;     // 1..31
    int hour;    // 0..23
    int minute;  // 0..59
    int second;  // 0..60
};

// The current wall-clock time in the machine's local time zone.
LocalTime localNow();

// Fills out with bytes from the system's cryptographic random source.
void randomBytes(std::uint8_t* out, std::size_t size);

// SHA-1 digest, used only for the WebSocket handshake key check.
std::array<std::uint8_t, 20> sha1(std::string_view data);

// The value of an environment variable as UTF-8 on every system, empty when it
// is not set. (On Windows the C library's getenv gives the ANSI code page.)
std::string environmentVariable(const char* name);

// The folder of data shared by all users and services, "C:\\ProgramData" on
// Windows as the system knows it (not the ProgramData variable, which a
// service's environment may lack or set apart); empty on Linux.
std::string sharedDataFolder();

// Sets an environment variable of this process from UTF-8 texts, as
// environmentVariable reads them back.
void setEnvironmentVariable(const std::string& name, const std::string& value);

// The program's arguments as UTF-8 texts, element 0 being the program itself.
// On Windows they come from the wide command line, split by the system's rules.
std::vector<std::string> programArguments(int argc, char** argv);

// Overwrites with 'x' the bytes of argv[index] from offset on, where the
// system shows the command line to other local users (ps, /proc/PID/cmdline
// on Linux), keeping every argument's place and length. The texts that
// programArguments returned are copies and keep their values. Does nothing on
// Windows, where other users cannot read the command line to begin with and
// those who can (administrators) can read the process's memory as well.
void hideArgumentTail(int argc, char** argv, std::size_t index, std::size_t offset);

// Gives the whole pages within [begin, begin + size) back to the system while
// they stay the caller's memory: a large buffer's spare room then costs no
// memory until it is written again. What those bytes held is lost.
void releasePages(void* begin, std::size_t size);

// Asks for [begin, begin + size), room just reserved for a large body, to be
// backed by huge pages where the system offers them on request: filling it
// then costs one page fault per 2 MiB rather than per 4 KiB. Only whole 2 MiB
// pages within it are advised; does nothing on Windows.
void preferHugePages(void* begin, std::size_t size);

// The protocol a TLS connection agreed on by ALPN ("h2", "http/1.1"), or ""
// when it agreed on none. session is the TLS library's own handle of the
// connection, as the HTTP library hands it out: an OpenSSL SSL* on Linux, a
// Schannel CtxtHandle* on Windows.
std::string negotiatedAlpn(void* session);

}  // namespace qv::platform
