#pragma once
// Access keys of a menu as a person uses them: the crawl runs this on the menu bar, every menu and
// every pop-up it opens.
//   same-access-key  two shown items of one menu on one access key (the "&" letter, whatever its
//                    case): the key chooses the first and the second is out of the keys' reach.

#include "platform/ui/layoutcheck_p.h"

#include <QList>

#include <vector>

class QAction;

namespace kv::ui {

std::vector<LayoutFinding> checkAccessKeys(const QList<QAction*>& actions);

} // namespace kv::ui
