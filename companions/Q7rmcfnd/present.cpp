// Showing the hits in the view.
#include "companions/Q7rmcfnd/q7rmcfnd.h"

void CZuvFind::present() {}
