#include "viewer/docs/settings.h"

#include "platform/registry/registry.h"

namespace kvview {

namespace {

using kv::registry::Hive;

std::string sectionKey(std::string_view section)
{
    std::string key = kViewerKey;
    if (!section.empty())
        key += "\\" + std::string(section);
    return key;
}

} // namespace

uint32_t GetSectionDword(std::string_view section, std::string_view name, uint32_t fallback)
{
    const auto v = kv::registry::readDword(Hive::CurrentUser, sectionKey(section), name);
    if (v)
        return *v;
    SetSectionDword(section, name, fallback);
    return fallback;
}

std::string GetSectionString(std::string_view section, std::string_view name, std::string_view fallback)
{
    const auto v = kv::registry::readString(Hive::CurrentUser, sectionKey(section), name);
    if (v)
        return *v;
    SetSectionString(section, name, fallback);
    return std::string(fallback);
}

void SetSectionDword(std::string_view section, std::string_view name, uint32_t value)
{
    (void)kv::registry::writeDword(Hive::CurrentUser, sectionKey(section), name, value);
}

void SetSectionString(std::string_view section, std::string_view name, std::string_view text)
{
    (void)kv::registry::writeString(Hive::CurrentUser, sectionKey(section), name, text);
}

std::optional<uint32_t> readDefaultDword(std::string_view name)
{
    const auto v = kv::registry::readDword(Hive::CurrentUser, kViewerKey, name);
    if (!v)
        return std::nullopt;
    return *v;
}

void writeDefaultDword(std::string_view name, uint32_t value)
{
    SetSectionDword({}, name, value);
}

} // namespace kvview
