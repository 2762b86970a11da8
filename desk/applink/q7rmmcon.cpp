// Q7RMMCON's ordinal table: the plain exports are bound by ordinal, the classes by name.
#include "desk/applink/q7rmmcon.h"

#include "platform/com/module.h"

KV_EXPORT_ORDINALS({101, "imfl_reg_check"}, {102, "ZovDoApp"}, {103, "zovGetTempName"},
                   {104, "zovGetExtByType"}, {105, "zovCheckFileType"});
