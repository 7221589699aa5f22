// The Windows reads under Wine, against values written in the throw-away prefix's registry. Outside Wine every
// case is skipped: on a real Windows they would change the system.
#include "sopora/wake/platform/windows_reads.hpp"

#include "sopora/wake/wake.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>

namespace sopora::wake {
namespace {

constexpr wchar_t kNetworkClassKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";
constexpr wchar_t kPowerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power";

bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

#define SKIP_OUTSIDE_WINE()                                                              \
    if (!underWine()) {                                                                  \
        GTEST_SKIP() << "writes the registry: runs only under Wine (make windows-test)"; \
    }

void setString(HKEY key, const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void setDword(HKEY parent, const wchar_t* path, const wchar_t* name, DWORD value) {
    ASSERT_EQ(RegSetKeyValueW(parent, path, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
}

// A driver key of the network class, made for the test and removed after it.
class DriverKey {
public:
    DriverKey(const wchar_t* number, const std::wstring& instanceId) : path_(std::wstring(kNetworkClassKey) + L"\\") {
        path_ += number;
        HKEY key = nullptr;
        EXPECT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        key_ = key;
        if (key_) {
            setString(key_, L"NetCfgInstanceId", instanceId);
        }
    }
    ~DriverKey() {
        if (key_) {
            RegCloseKey(key_);
        }
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, path_.c_str());
    }
    HKEY key() const { return key_; }

private:
    std::wstring path_;
    HKEY key_ = nullptr;
};

TEST(WindowsReads, TheDriverKeyOfTheAdaptersGuidGivesItsWakeKeywords) {
    SKIP_OUTSIDE_WINE();
    const DriverKey other(L"9990", L"{00000000-1111-2222-3333-444444444444}");
    setString(other.key(), L"*WakeOnMagicPacket", L"0");
    const DriverKey ours(L"9991", L"{5A0E7C3D-2B1F-4E6A-9C8D-7F6E5D4C3B2A}");
    setString(ours.key(), L"*WakeOnMagicPacket", L"1");
    setString(ours.key(), L"*WakeOnPattern", L"0");

    // GetAdaptersAddresses names the GUID in capitals or not: the match ignores case.
    DriverKeywords keywords = readDriverKeywords("{5a0e7c3d-2b1f-4e6a-9c8d-7f6e5d4c3b2a}");
    EXPECT_TRUE(keywords.found);
    EXPECT_EQ(keywords.wakeOnMagicPacket, "1");
    EXPECT_EQ(keywords.wakeOnPattern, "0");

    // A driver that keeps its keyword as a number, and one without it.
    const DriverKey numeric(L"9992", L"{99999999-8888-7777-6666-555555555555}");
    setDword(numeric.key(), nullptr, L"*WakeOnMagicPacket", 1);
    keywords = readDriverKeywords("{99999999-8888-7777-6666-555555555555}");
    EXPECT_EQ(keywords.wakeOnMagicPacket, "1");
    EXPECT_EQ(keywords.wakeOnPattern, std::nullopt);

    keywords = readDriverKeywords("{12345678-0000-0000-0000-000000000000}");
    EXPECT_FALSE(keywords.found);
    EXPECT_EQ(keywords.wakeOnMagicPacket, std::nullopt);
}

// An adapter Wine reports, given a driver key: its facts come from the registry the whole way through readFacts.
TEST(WindowsReads, AnAdapterWineReportsIsReadIntoFacts) {
    SKIP_OUTSIDE_WINE();
    const auto adapters = readWindowsAdapters();
    const auto adapter = std::find_if(adapters.begin(), adapters.end(), [](const WindowsAdapter& a) {
        return !a.guid.empty() && !a.mac.empty() && a.ifType != 24;  // not the loopback
    });
    if (adapter == adapters.end()) {
        GTEST_SKIP() << "Wine reports no adapter with a GUID and a MAC here; the registry reads are checked above";
    }
    const std::wstring guid(adapter->guid.begin(), adapter->guid.end());
    const DriverKey key(L"9993", guid);
    setString(key.key(), L"*WakeOnMagicPacket", L"1");

    const Facts facts = readFacts({adapter->mac, ""});
    EXPECT_EQ(facts.system, System::windows);
    ASSERT_TRUE(facts.adapterFound);
    EXPECT_EQ(facts.mac, adapter->mac);
    EXPECT_EQ(facts.interfaceName, adapter->friendlyName);
    EXPECT_EQ(facts.magicSupported, true);
    EXPECT_EQ(facts.magicEnabled, true);
    EXPECT_EQ(facts.magicOnly, std::nullopt);
    if (!adapter->ipv4.empty()) {
        EXPECT_FALSE(facts.broadcast.empty());
    }

    setString(key.key(), L"*WakeOnMagicPacket", L"0");
    EXPECT_EQ(readFacts({adapter->mac, ""}).magicEnabled, false);
}

TEST(WindowsReads, FastStartupFromTheRegistry) {
    SKIP_OUTSIDE_WINE();
    const auto before = readHiberbootEnabled();
    setDword(HKEY_LOCAL_MACHINE, kPowerKey, L"HiberbootEnabled", 1);
    EXPECT_EQ(readHiberbootEnabled(), 1u);
    setDword(HKEY_LOCAL_MACHINE, kPowerKey, L"HiberbootEnabled", 0);
    EXPECT_EQ(readHiberbootEnabled(), 0u);
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kPowerKey, L"HiberbootEnabled");
    EXPECT_EQ(readHiberbootEnabled(), std::nullopt);
    if (before) {
        setDword(HKEY_LOCAL_MACHINE, kPowerKey, L"HiberbootEnabled", *before);
    }
}

// What Wine's power API answers is its own; the reads take it without failing, and an API that knows no device
// leaves the armed state unread rather than "not armed".
TEST(WindowsReads, ThePowerApiAnswersOrStaysUnread) {
    SKIP_OUTSIDE_WINE();
    const auto armed = readWakeArmedDevices();
    const auto caps = readPowerCapabilities();
    std::cout << "armed devices: " << (armed ? std::to_string(armed->size()) : "unread")
              << "; power capabilities: " << (caps ? "read" : "unread") << "\n";
    const Facts facts = readFacts({});
    EXPECT_EQ(facts.system, System::windows);
    EXPECT_FALSE(logLine(evaluate(facts)).empty());
}

}  // namespace
}  // namespace sopora::wake
