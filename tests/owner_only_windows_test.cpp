// The sealed configuration file's access list on Windows: written through replaceFile as a file
// for its owner alone, it is open to its owner, SYSTEM and the Administrators alone, whatever the
// folder's other files allow and whatever list the file had before.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "scratch.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// SDDL of a security descriptor, or "" when it cannot be had.
std::string sddlOf(PSECURITY_DESCRIPTOR descriptor) {
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        return {};
    }
    std::unique_ptr<wchar_t, LocalFreer> owned(text);
    return pathToUtf8(fs::path(text));
}

// The access list of a file, as SDDL ("D:P(A;;FA;;;SY)...").
std::string accessListOf(const fs::path& path) {
    DWORD size = 0;
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<unsigned char> descriptor(size);
    if (size == 0 || !GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(),
                                       size, &size)) {
        return "(unreadable: error " + std::to_string(GetLastError()) + ")";
    }
    return sddlOf(descriptor.data());
}

// Gives `path` the access list `sddl`.
void setAccessList(const fs::path& path, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    std::unique_ptr<void, LocalFreer> owned(descriptor);
    ASSERT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor))
        << GetLastError();
}

std::string currentUserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    wchar_t* sid = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid));
    std::unique_ptr<wchar_t, LocalFreer> owned(sid);
    return pathToUtf8(fs::path(sid));
}

// Who an access list (SDDL) lets in, and with what rights: "FA" for full control.
std::map<std::string, std::string> grantsOf(const std::string& sddl) {
    std::map<std::string, std::string> grants;
    static const std::regex entry(R"(\(A;[^;]*;([^;]*);[^;]*;[^;]*;([^)]*)\))");
    for (std::sregex_iterator it(sddl.begin(), sddl.end(), entry), end; it != end; ++it) {
        grants[(*it)[2]] = (*it)[1];
    }
    return grants;
}

}  // namespace

// A program folder whose files are open to everyone: the sealed file lets in only its owner,
// SYSTEM and the Administrators, when it is made, when it is replaced, and when the file it
// replaces was open to everyone (as an older version left it). Wine keeps an access list as the
// file's POSIX mode and gives back what that mode allows, so the list is compared by whom it lets
// in; that it is protected from the folder's entries shows only on Windows (docs/windows.md).
TEST(OwnerOnlyOnWindows, TheSealedFileLetsInItsOwnerSystemAndAdministratorsAlone) {
    test::ScratchFolder scratch;
    const fs::path folder = scratch / "program";
    fs::create_directory(folder);
    setAccessList(folder, L"D:P(A;OICI;FA;;;WD)");
    const fs::path ordinary = folder / "Config.sqlite";
    test::writeFile(ordinary, "a file as others are made");
    ASSERT_TRUE(grantsOf(accessListOf(ordinary)).contains("WD"))
        << "an ordinary file is not open to everyone here, so the case shows nothing: "
        << accessListOf(ordinary);

    const std::string user = currentUserSid();
    const std::set<std::string> allowed = {user, "SY", "BA"};
    auto expectOwnerOnly = [&](const fs::path& file, const char* when) {
        const std::string list = accessListOf(file);
        const std::map<std::string, std::string> grants = grantsOf(list);
        EXPECT_EQ(grants.count(user) == 1 ? grants.at(user) : "", "FA") << when << ": " << list;
        for (const auto& [trustee, rights] : grants) {
            EXPECT_TRUE(allowed.contains(trustee)) << when << ": " << trustee << " may " << rights;
        }
    };
    const fs::path sealed = folder / "zel_tolvane.config";
    ASSERT_TRUE(replaceFile(sealed, "ZELTVC first", FileReaders::ownerOnly).has_value());
    expectOwnerOnly(sealed, "made");
    ASSERT_TRUE(replaceFile(sealed, "ZELTVC second", FileReaders::ownerOnly).has_value());
    expectOwnerOnly(sealed, "replaced");

    setAccessList(sealed, L"D:P(A;;FA;;;WD)");
    ASSERT_TRUE(grantsOf(accessListOf(sealed)).contains("WD"));
    ASSERT_TRUE(replaceFile(sealed, "ZELTVC third", FileReaders::ownerOnly).has_value());
    expectOwnerOnly(sealed, "replacing a file open to everyone");
    EXPECT_EQ(test::readFile(sealed), "ZELTVC third");
    EXPECT_EQ(test::folderListing(folder),
              (std::vector<std::string>{"Config.sqlite", "zel_tolvane.config"}));
}
