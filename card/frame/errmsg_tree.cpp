/*
 * Treats scrolling as a best effort: a std::exception thrown by either ensureVisible call stays
 * inside this function.
 */
#include "card/frame/errmsg_tree.h"

#include <exception>

void ErrMsg_EnsureVisible(kv::ui::forms::Node* node)
{
    if (!node)
        return;
    try {
        node->ensureVisible();
    } catch (const std::exception&) {
        kv::ui::forms::doEvents();
        try {
            node->ensureVisible();
        } catch (const std::exception&) {
        }
    }
}
