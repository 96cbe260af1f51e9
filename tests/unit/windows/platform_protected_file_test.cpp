// The check of a key file's owner and access list, over security descriptors
// written in SDDL, as Windows itself reads them. Built for Windows only.
#include "internal/platform/protected_file.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <sddl.h>

#include <string>

namespace qv::platform {
namespace {

// The account the service runs as: here the virtual account of a service.
constexpr const wchar_t* kSelf = L"S-1-5-80-1234-5678-9012-3456-7890";

std::optional<std::string> problemOf(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID self = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
    EXPECT_TRUE(ConvertStringSidToSidW(kSelf, &self));
    std::optional<std::string> problem = accessProblem(descriptor, self);
    LocalFree(descriptor);
    LocalFree(self);
    return problem;
}

TEST(ProtectedFile, AllowsOnlySystemAdministratorsAndItself) {
    const wchar_t* allowed[] = {
        // What the installer and the README's icacls commands set.
        L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;S-1-5-80-1234-5678-9012-3456-7890)",
        L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)",
        // Owned by the service's own account.
        L"O:S-1-5-80-1234-5678-9012-3456-7890D:(A;;FA;;;S-1-5-80-1234-5678-9012-3456-7890)",
        // Inherited entries of the trusted accounts.
        L"O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)",
        // Denying others, and rights that reveal nothing and change nothing.
        L"O:BAD:(D;;FA;;;WD)(A;;FA;;;SY)(A;;0x00100080;;;BU)",
        // Entries that only pass to files made inside.
        L"O:BAD:(A;OICIIO;FA;;;BU)(A;;FA;;;BA)",
        // An empty list: nobody but the owner's implicit rights.
        L"O:BAD:",
    };
    for (const wchar_t* sddl : allowed) {
        std::optional<std::string> problem = problemOf(sddl);
        EXPECT_FALSE(problem.has_value()) << problem.value_or("");
    }
}

TEST(ProtectedFile, RefusesAnyoneElseWhoMayReadOrChange) {
    struct Case { const wchar_t* sddl; std::string want; };
    const Case cases[] = {
        {L"O:BAD:(A;;FA;;;SY)(A;;FR;;;WD)", "Everyone may read or change it"},
        {L"O:BAD:(A;;FA;;;SY)(A;;FR;;;BU)", "BUILTIN\\Users may read or change it"},
        {L"O:BAD:(A;;FA;;;SY)(A;;FW;;;AU)", "NT AUTHORITY\\Authenticated Users may read or change it"},
        {L"O:BAD:(A;;0x1;;;BU)", "BUILTIN\\Users may read or change it"},       // read data alone
        {L"O:BAD:(A;;0x4;;;BU)", "BUILTIN\\Users may read or change it"},       // append alone
        {L"O:BAD:(A;;WD;;;BU)", "BUILTIN\\Users may read or change it"},        // the access list
        {L"O:BAD:(A;;WO;;;BU)", "BUILTIN\\Users may read or change it"},        // the owner
        {L"O:BAD:(A;;GR;;;BU)", "BUILTIN\\Users may read or change it"},        // generic read
        {L"O:BAD:AI(A;ID;FA;;;SY)(A;ID;FR;;;BU)", "BUILTIN\\Users may read or change it"},  // inherited
        // A deny entry for others does not cover a grant to all.
        {L"O:BAD:(D;;FA;;;BG)(A;;FR;;;WD)", "Everyone may read or change it"},
        {L"O:BUD:(A;;FA;;;SY)", "it belongs to BUILTIN\\Users"},
        {L"O:WDD:(A;;FA;;;SY)", "it belongs to Everyone"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> problem = problemOf(c.sddl);
        EXPECT_EQ(problem.value_or("allowed"), c.want);
    }
}

TEST(ProtectedFile, RefusesNoAccessListAtAll) {
    // Built by hand: Wine reads "D:NO_ACCESS_CONTROL" as an empty list.
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    PSID administrators = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"BA", &administrators));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    EXPECT_EQ(accessProblem(&descriptor, administrators).value_or("allowed"),
              "it has no access list, so everyone may read and change it");
    LocalFree(administrators);
}

}  // namespace
}  // namespace qv::platform
