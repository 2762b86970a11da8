#pragma once
// Scrolling a folder node into view, for the callers that select a node in code.

#include "platform/ui/forms/views.h"

// Expands the node's parents and scrolls its tree to it. When that fails the pending window
// messages run once and it is tried again; a second failure is ignored. A null node is ignored.
void ErrMsg_EnsureVisible(kv::ui::forms::Node* node);
