// The system time zone read from the registry, under Wine. HKEY_LOCAL_MACHINE is
// redirected for this process to a key of the test's own, so every kind of stored value
// can be tried without touching the machine's settings.
#include "toolauth/timezone.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <random>

#include "platform/env.h"
#include "platform/handles_win32.h"
#include "platform/wide.h"

namespace {

// Compares the time-zone lookups first with what Windows itself reports, then with registry values
// planted by the tests. RedirectedMachineKey points HKEY_LOCAL_MACHINE at a scratch key under
// HKEY_CURRENT_USER, and setText and setRaw store TimeZoneKeyName below it. The lookups then run
// unchanged and read the planted value: timeZoneKeyName gives the stored name, systemTimeZone the
// IANA zone or empty text. The redirection holds for the whole process, so TearDown has to lift it
// before another test reads the registry.
TEST(Win32TimeZone, KeyNameIsTheOneTheSystemReports) {
  DYNAMIC_TIME_ZONE_INFORMATION info{};
  ASSERT_NE(::GetDynamicTimeZoneInformation(&info), TIME_ZONE_ID_INVALID);
  std::string expected = platform::narrow(info.TimeZoneKeyName);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(toolauth::timeZoneKeyName().value_or("<none>"), expected);
  std::string zone = toolauth::systemTimeZone();
  EXPECT_EQ(zone, toolauth::windowsIANAZone(expected));
  EXPECT_TRUE(toolauth::knownIANAZone(zone)) << expected << " -> " << zone;
}

TEST(Win32TimeZone, ClientZoneFromTheProcessEnvironment) {
  auto saved = platform::getEnv("TZ");
  // The leading colon, which POSIX allows in TZ, has to be dropped from the result.
  ASSERT_TRUE(platform::setEnv("TZ", ":Asia/Tokyo"));
  EXPECT_EQ(toolauth::clientTimeZone(), "Asia/Tokyo");
  ASSERT_TRUE(platform::setEnv("TZ", "Local"));
  EXPECT_EQ(toolauth::clientTimeZone(), toolauth::systemTimeZone());
  ASSERT_TRUE(platform::unsetEnv("TZ"));
  EXPECT_EQ(toolauth::clientTimeZone(), toolauth::systemTimeZone());
  // TZ is unset at this point, so there is something to put back only if it was set before.
  if (saved) (void)platform::setEnv("TZ", *saved);
}

class RedirectedMachineKey : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run at the same time out of each other's keys.
    base_ = L"Software\\kcs-test-tz-" + std::to_wstring(std::random_device()());
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, base_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, fake_.put(),
                                nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegOverridePredefKey(HKEY_LOCAL_MACHINE, fake_.get()), ERROR_SUCCESS);
  }
  void TearDown() override {
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    // Closed only after the override is lifted and before its tree is deleted.
    fake_.reset();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
  }

  // The time-zone key below the redirected machine key, created on demand.
  HKEY zoneKey() {
    // Created at first use and not in SetUp, because one test needs the key to be missing.
    if (!zone_) {
      EXPECT_EQ(::RegCreateKeyExW(fake_.get(), L"SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, zone_.put(), nullptr),
                ERROR_SUCCESS);
    }
    return zone_.get();
  }
  void setRaw(DWORD type, const void* data, DWORD bytes) {
    ASSERT_EQ(::RegSetValueExW(zoneKey(), L"TimeZoneKeyName", 0, type, static_cast<const BYTE*>(data), bytes),
              ERROR_SUCCESS);
  }
  void setText(const std::wstring& text, bool terminated = true) {
    // The size is in bytes: "Tokyo Standard Time" has 19 characters, so 40 bytes with its
    // terminator and 38 without.
    setRaw(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t)));
  }

  std::wstring base_;
  platform::UniqueRegKey fake_, zone_;
};

TEST_F(RedirectedMachineKey, MapsTheStoredKeyName) {
  struct Case {
    const wchar_t* stored;
    const char* zone;
  };
  // Names match exactly: another letter case or a trailing blank finds no zone. UTC+12 becomes
  // Etc/GMT-12 because the Etc names count hours west of Greenwich as positive.
  const Case cases[] = {
      {L"China Standard Time", "Asia/Shanghai"},
      {L"India Standard Time", "Asia/Calcutta"},
      {L"UTC+12", "Etc/GMT-12"},
      {L"china standard time", ""},
      {L"China Standard Time ", ""},
      {L"", ""},
  };
  for (const auto& c : cases) {
    setText(c.stored);
    // The stored name comes back as it is even when no zone belongs to it.
    EXPECT_EQ(toolauth::timeZoneKeyName().value_or("<none>"), platform::narrow(c.stored));
    EXPECT_EQ(toolauth::systemTimeZone(), c.zone) << platform::narrow(c.stored);
  }
}

TEST_F(RedirectedMachineKey, OddlyStoredValues) {
  // Without a terminating zero, as some tools write it.
  setText(L"Tokyo Standard Time", false);
  EXPECT_EQ(toolauth::systemTimeZone(), "Asia/Tokyo");
  // Text ends at the first zero.
  setRaw(REG_SZ, L"Tokyo Standard Time\0junk", static_cast<DWORD>(sizeof(L"Tokyo Standard Time\0junk")));
  EXPECT_EQ(toolauth::timeZoneKeyName().value_or("<none>"), "Tokyo Standard Time");
  // Longer than the first buffer.
  std::wstring longName(300, L'x');
  setText(longName);
  EXPECT_EQ(toolauth::timeZoneKeyName().value_or("<none>"), std::string(300, 'x'));
  EXPECT_EQ(toolauth::systemTimeZone(), "");
  // Not text at all.
  DWORD number = 8;
  setRaw(REG_DWORD, &number, sizeof number);
  EXPECT_FALSE(toolauth::timeZoneKeyName());
  EXPECT_EQ(toolauth::systemTimeZone(), "");
}

TEST_F(RedirectedMachineKey, MissingKeyOrValueGivesNoZone) {
  EXPECT_FALSE(toolauth::timeZoneKeyName());
  EXPECT_EQ(toolauth::systemTimeZone(), "");
  // Now the key exists but holds no value, which must give the same answers as no key.
  zoneKey();
  EXPECT_FALSE(toolauth::timeZoneKeyName());
  EXPECT_EQ(toolauth::systemTimeZone(), "");
}

}  // namespace
