/*
 * Checks that an Expected holds either a value or an error with its code and a fallback, and that
 * a log sink receives the component and text of a warning.
 */
#include "platform/base/expected.h"
#include "platform/base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_lines;

void capture(kv::log::Level, std::string_view component, std::string_view text)
{
    // Copies both views into an owned string, because a string_view does not keep its characters
    // alive.
    g_lines.push_back(std::string(component) + ":" + std::string(text));
}

kv::Expected<int> parsePositive(int v)
{
    if (v <= 0)
        return kv::fail(22, "not positive");
    return v;
}

TEST(Expected, CarriesValueOrError)
{
    auto ok = parsePositive(5);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 5);
    auto bad = parsePositive(-1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, 22);
    EXPECT_EQ(bad.value_or(7), 7);
}

TEST(Log, SinkReceivesLines)
{
    kv::log::setSink(capture);
    kv::log::warning("test", "hello");
    kv::log::setSink(nullptr);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "test:hello");
}

} // namespace
