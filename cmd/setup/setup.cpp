// The installer's custom action (a DLL that the MSI carries): what its own
// tables cannot say. It runs deferred, as SYSTEM, after the service is
// installed, and:
//   - restarts the service 5 s after a crash;
//   - gives %ProgramData%\quorvel-connector and its logs folder their access
//     lists;
//   - creates connector.env from the installed template, only when there is
//     none (an upgrade or a repair keeps the settings), filled in with the
//     values of an unattended install, readable by SYSTEM, the Administrators
//     and the service alone;
//   - starts the service when the settings hold a connection key: one started
//     without would stop at once, and Windows Installer would fail the whole
//     install for it.
// What it logs to the installer's log never holds a value.
#include "internal/envfile/envfile.h"
#include "internal/platform/platform.h"
#include "internal/platform/service_setup.h"
#include "internal/platform/wide_text.h"
#include "internal/service/settings.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kService = "quorvel-connector";

std::string property(MSIHANDLE install, const wchar_t* name) {
    DWORD size = 0;
    wchar_t none[1] = L"";
    MsiGetPropertyW(install, name, none, &size);
    std::wstring value(size + 1, L'\0');
    size += 1;
    if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
    value.resize(size);
    return qv::platform::toUtf8(value.c_str());
}

void say(MSIHANDLE install, INSTALLMESSAGE kind, const std::string& text) {
    PMSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, qv::platform::toWide("quorvel-connector: " + text).c_str());
    MsiProcessMessage(install, kind, record);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

qv::Result<std::string> readFile(const std::string& path) {
    std::ifstream in(std::filesystem::path(qv::platform::toWide(path)), std::ios::binary);
    if (!in) return qv::Error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool holdsKey(std::string_view settings) {
    auto read = qv::envfile::parse(settings, qv::service::kSettingNames);
    return read.ok() && std::any_of(read->begin(), read->end(), [](const qv::envfile::Setting& s) {
               return s.name == "QV_CONNECTION_KEY" && !s.value.empty();
           });
}

qv::Status configure(MSIHANDLE install) {
    // Set by the installer from [INSTALLDIR], [SERVER], [PROVIDER],
    // [CONNECTION_KEY] and [UPSTREAM_KEY], one a line: no value can hold a
    // line break and still be written to the settings file.
    std::vector<std::string> data = lines(property(install, L"CustomActionData"));
    data.resize(5);
    const std::string& installDir = data[0];

    if (qv::Status set = qv::platform::restartAfterCrash(kService, std::chrono::seconds(5)); !set.ok()) return set;

    const std::string account = qv::platform::virtualAccountSid(kService);
    const std::string folder = qv::platform::sharedDataFolder() + "\\quorvel-connector";
    // The service may look into its folder and read (not change) what is
    // there; it writes only its logs.
    const std::string trusted = "(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    if (auto s = qv::platform::protectFolder(folder, "D:P" + trusted + "(A;;0x1200a9;;;" + account + ")"); !s.ok()) return s;
    if (auto s = qv::platform::protectFolder(folder + "\\logs", "D:P" + trusted + "(A;OICI;0x1301bf;;;" + account + ")");
        !s.ok()) {
        return s;
    }

    const std::string settingsPath = folder + "\\connector.env";
    qv::Result<std::string> templ = readFile(installDir + "connector.env.template");
    if (!templ.ok()) return templ.error();
    std::vector<qv::envfile::Setting> given;
    const char* names[] = {"QV_SERVER", "QV_PROVIDER", "QV_CONNECTION_KEY", "QV_UPSTREAM_KEY"};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!data[i + 1].empty()) given.push_back({names[i], data[i + 1], 0});
    }
    qv::Result<std::string> settings = qv::envfile::withValues(*templ, qv::service::kSettingNames, given);
    if (!settings.ok()) return qv::Error::wrap("the settings given: ", settings.error());
    qv::Result<bool> created = qv::platform::createProtectedFile(
        settingsPath, *settings, "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;" + account + ")");
    if (!created.ok()) return created.error();
    if (*created) {
        say(install, INSTALLMESSAGE_INFO, "created " + settingsPath);
    } else {
        say(install, INSTALLMESSAGE_INFO, "kept " + settingsPath + "; values given to the installer are not used");
    }

    qv::Result<std::string> current = readFile(settingsPath);
    if (current.ok() && holdsKey(*current)) {
        if (qv::Status started = qv::platform::startService(kService); !started.ok()) {
            say(install, INSTALLMESSAGE_INFO, started.error().text());
        }
    } else {
        say(install, INSTALLMESSAGE_INFO, "not started: " + settingsPath + " holds no connection key yet");
    }
    return {};
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall ConfigureService(MSIHANDLE install) {
    qv::Status done = configure(install);
    if (done.ok()) return ERROR_SUCCESS;
    say(install, INSTALLMESSAGE_ERROR, done.error().text());
    return ERROR_INSTALL_FAILURE;
}
