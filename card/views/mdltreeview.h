#pragma once
// The folder tree of the card database: the root "名刺ﾌｫﾙﾀﾞ" and the folders of levels 1 to 3,
// each node tagged with its folder key (level/id1/id2/id3/id4/id5). Nodes are reached by their
// 1-based index in the tree, which renumbers when nodes are removed. Results: 0 success, -1
// failure, -10 a database engine error (its number in DbLastError), other negative values are
// statuses of the database layer.

#include "platform/ui/forms/views.h"

#include <cstdint>
#include <string>

struct KpDbBase;

inline constexpr const char* kTreeRootText = "名刺ﾌｫﾙﾀﾞ";
inline constexpr const char* kTreeRootTag = "0/0/0/0/0/0";
// The desktop folder every database holds; it is never moved, deleted or renamed.
inline constexpr const char* kDesktopFoldStr = "1/1/0/0/0/0";
inline constexpr const char* kDesktopFoldName = "ﾃﾞｽｸﾄｯﾌﾟ";
inline constexpr int kTreeMaxLevel = 3;
inline constexpr int16_t kPicClosed = 1;
inline constexpr int16_t kPicOpen = 2;
inline constexpr int16_t kPicRoot = 4;

// The closed (or open) folder picture of the tree, 16 x 16; the card list shows it for its
// folder items.
QImage TreeFolderPicture(bool open);

// Clears the tree's own tag and removes every node; errors are ignored.
void TreeClear(kv::ui::forms::TreeView& tree);
// Relationship 4 (child): a child of the node `relative` with the picture; any other: a new
// top node with the root picture. The new node's index, 0 on error.
int32_t TreeAddNode(kv::ui::forms::TreeView& tree, int16_t relationship, const std::string& text,
                    const std::string& tag, int16_t picture, int32_t relative);
// Builds the whole tree from the open database; the root is selected, expanded and current.
int16_t TreeCreate(KpDbBase& db, kv::ui::forms::TreeView& tree);
// Adds the sub-folders of node `parent` and theirs (mode 0), or only the folder `foldId` with its
// subtree (mode 1; outIndex gets its node index). counter counts the nodes added.
int16_t TreeAddFoldNodes(kv::ui::forms::TreeView& tree, KpDbBase& db, int32_t parent, int16_t& counter,
                         int16_t mode, int32_t foldId, int32_t& outIndex);

// GetNodeInfo's answer: a number, or for "SrcTag" the tag in text; -1 on any failure.
struct NodeInfo {
    int32_t number = -1;
    std::string text;
};
NodeInfo GetNodeInfo(const kv::ui::forms::Node* node, const std::string& key);
// The deepest folder level in the node's subtree.
int32_t GetNodeLastRank(const kv::ui::forms::Node& node);

// Moves the folder of node movedIndex (key movedFoldStr) under the folder targetFoldStr in one
// transaction, naming it `name`; newId gets its id there. -1 when the subtree would reach below
// level 3 (no transaction is started). The tree itself is left to the caller.
int16_t TreeFoldMove(kv::ui::forms::TreeView& tree, const std::string& targetFoldStr, int32_t movedIndex,
                     const std::string& movedFoldStr, int32_t& newId, KpDbBase& db, const std::string& name);

// Copies source into target; each copy's tag is the decimal index of its source node. outIndex
// gets the copy of node `wanted` (0: of the selected node) when there is one. 0 or -1.
int16_t TreeCopy(kv::ui::forms::TreeView& target, const kv::ui::forms::TreeView& source, int32_t wanted,
                 int32_t& outIndex);
// Depth first from the root: 1 found (index stored), 0 none, -1 empty tree.
int16_t SearchNodeTag(const kv::ui::forms::TreeView& tree, const std::string& foldStr, int32_t& index);
int16_t SearchNodeText(const kv::ui::forms::TreeView& tree, const std::string& name, int32_t& index);
// -1 when one of the count siblings of node (other than node index own) has the name, else 0.
int16_t CheckNodeName(int32_t count, const kv::ui::forms::Node* node, int32_t own, const std::string& name);
// The name, or when taken, its first 25 code-page-932 bytes followed by "(2)", "(3)", ... the
// first that is free.
std::string MakeNodeName(int32_t count, const kv::ui::forms::Node* node, int32_t own, const std::string& name);
