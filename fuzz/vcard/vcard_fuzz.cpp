// Contact files come from other programs and servers as any bytes: the reader must answer, and
// whatever it reads must write back into text that reads as the same properties.
#include "platform/contacts/vcard.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kv::contacts;
    std::vector<VCard> cards;
    std::string error;
    if (!parseVCards(std::string_view(reinterpret_cast<const char*>(data), size), cards, error))
        return 0;
    for (const VCard& card : cards) {
        std::vector<VCard> again;
        if (!parseVCards(writeVCard(card), again, error) || again.size() != 1 ||
            again[0].props.size() != card.props.size())
            std::abort();
        for (std::size_t i = 0; i < card.props.size(); ++i)
            if (again[0].props[i].name != card.props[i].name || again[0].props[i].value != card.props[i].value)
                std::abort();
        for (const VProperty& p : card.props)
            (void)splitComponents(p.value);
    }
    return 0;
}
