#include "screens/common/Widgets.h"
