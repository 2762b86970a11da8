/*
 * Checks storing, finding and clearing of secrets in two settings: with no usable session bus, and
 * on a private bus with a store of its own. The first setting is made inside each test through
 * environment variables. Tests of the second use the SecretStore fixture, which skips them unless
 * storeRuns() says the store is there. What was stored is also read back through another program,
 * so an error shared by store() and lookup() would show.
 */
#include "platform/secrets/secrets.h"
#include "platform/secrets/testing/storeprobe.h"

#include "platform/fileops/tests/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using kv::secrets::Key;
using kv::secrets::Status;

using kv::secrets::testing::storeRuns;

// What an outside reader of the store finds: the desktop's own tool, which knows nothing of
// this module, looks the item up by the same attributes.
std::string outsideLookup(const Key& k)
{
    return kv::secrets::testing::outsideLookup(k.service, k.host, k.user);
}

TEST(SecretsWithoutBus, EveryCallAnswersUnavailableAtOnce)
{
    kvtest::ScratchFolder run;
    kvtest::EnvVar address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // Both ways to a bus have to be closed: busReachable() first takes the address, then looks for
    // a socket named bus in the runtime folder, and the scratch folder has none.
    kvtest::EnvVar runtime("XDG_RUNTIME_DIR", run.path().string());
    EXPECT_FALSE(kv::secrets::busReachable());
    const Key k{"kv-test", "host", "user"};
    // lookup() writes its result only with Done, so this text has to survive the call.
    std::string found = "untouched";
    EXPECT_EQ(kv::secrets::store(k, "pw", "label"), Status::Unavailable);
    EXPECT_EQ(kv::secrets::lookup(k, found), Status::Unavailable);
    EXPECT_EQ(found, "untouched");
    EXPECT_EQ(kv::secrets::clear(k), Status::Unavailable);
}

TEST(SecretsWithoutBus, ABusAddressThatLeadsNowhereIsUnavailable)
{
    kvtest::ScratchFolder run;
    // An address that is set makes busReachable() answer true without trying it, so Unavailable
    // has to come from the connection error that statusOf() sorts.
    kvtest::EnvVar address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (run.path() / "no-bus").string());
    // GLib shares one session bus connection within a process; once it is open, a changed address
    // has no effect.
    if (storeRuns())
        GTEST_SKIP() << "the session bus of this process is already open";
    std::string found;
    EXPECT_EQ(kv::secrets::store({"kv-test", "h", "u"}, "pw", "label"), Status::Unavailable);
    EXPECT_EQ(kv::secrets::lookup({"kv-test", "h", "u"}, found), Status::Unavailable);
}

class SecretStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!storeRuns())
            GTEST_SKIP() << "runs on the private bus of platform_secrets_store_test";
    }
};

TEST_F(SecretStore, StoresReplacesAndFindsByAllThreeTexts)
{
    const Key k{"kv-test", "社内サーバ", "ismaster"};
    const std::string secret = "pä ss,wörd 秘密";
    ASSERT_EQ(kv::secrets::store(k, secret, "test item"), Status::Done);
    std::string found;
    ASSERT_EQ(kv::secrets::lookup(k, found), Status::Done);
    EXPECT_EQ(found, secret);
    EXPECT_EQ(outsideLookup(k), secret);

    ASSERT_EQ(kv::secrets::store(k, "second", "test item"), Status::Done);
    ASSERT_EQ(kv::secrets::lookup(k, found), Status::Done);
    EXPECT_EQ(found, "second");

    // A key that differs in any one text finds nothing.
    for (const Key& other : {Key{"kv-other", k.host, k.user}, Key{k.service, "社内サーバ2", k.user}, Key{k.service, k.host, "guest"}}) {
        SCOPED_TRACE(other.service + "/" + other.host + "/" + other.user);
        EXPECT_EQ(kv::secrets::lookup(other, found), Status::NotFound);
    }
    EXPECT_EQ(kv::secrets::clear(k), Status::Done);
    EXPECT_EQ(kv::secrets::lookup(k, found), Status::NotFound);
    EXPECT_EQ(kv::secrets::clear(k), Status::Done) << "nothing to clear is no error";
}

TEST_F(SecretStore, ClearWithoutUserOrHostTakesEveryMatchingItem)
{
    const std::string svc = "kv-clear";
    for (const Key& k : {Key{svc, "a", "u1"}, Key{svc, "a", "u2"}, Key{svc, "b", "u1"}, Key{"kv-keep", "a", "u1"}})
        ASSERT_EQ(kv::secrets::store(k, "pw-" + k.service + k.host + k.user, "t"), Status::Done);
    std::string found;
    // An empty user is left out of the attributes, so u1 and u2 of host a both match while host b
    // stays.
    ASSERT_EQ(kv::secrets::clear({svc, "a", ""}), Status::Done);
    EXPECT_EQ(kv::secrets::lookup({svc, "a", "u1"}, found), Status::NotFound);
    EXPECT_EQ(kv::secrets::lookup({svc, "a", "u2"}, found), Status::NotFound);
    ASSERT_EQ(kv::secrets::lookup({svc, "b", "u1"}, found), Status::Done);
    EXPECT_EQ(found, "pw-kv-clearbu1");

    ASSERT_EQ(kv::secrets::clear({svc, "", ""}), Status::Done);
    EXPECT_EQ(kv::secrets::lookup({svc, "b", "u1"}, found), Status::NotFound);
    ASSERT_EQ(kv::secrets::lookup({"kv-keep", "a", "u1"}, found), Status::Done) << "another service's item stays";
}

TEST_F(SecretStore, ASecretThatIsNoTextIsRefused)
{
    // The length is given because the literal alone would end at the NUL and pass as the valid
    // text "a".
    EXPECT_EQ(kv::secrets::store({"kv-test", "h", "u"}, std::string("a\0b", 3), "t"), Status::Failed);
    // 0x83 can only continue a UTF-8 sequence, not begin one, so the validation fails.
    EXPECT_EQ(kv::secrets::store({"kv-test", "h", "u"}, "\x83\x5c", "t"), Status::Failed); // CP932 bytes
}

} // namespace
